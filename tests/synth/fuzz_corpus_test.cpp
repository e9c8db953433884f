// Replays the fuzzer's regression corpus (inputs that once found faults) and the golden songs.
// SPDX-License-Identifier: MIT
#include "fuzz_song.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

TEST(FuzzCorpus, EveryInputParsesOrIsRejectedSafely)
{
    // fuzzSong aborts on a fault it sees in any build (a report outside the text, a write past
    // it, a rejection without a reason, a sample beyond the output's range); the sanitizer builds
    // see the rest. The corpus holds songs of both outcomes: a parser that took or refused
    // everything would be wrong.
    int accepted = 0, rejected = 0;
    for (const char* dir : {KU_SOURCE_DIR "/tests/fuzz/corpus", KU_SOURCE_DIR "/tests/synth/golden"}) {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path().extension() == ".raw" || entry.path().extension() == ".sha256")
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            SCOPED_TRACE(entry.path().string());
            (fuzzSong(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) ? accepted : rejected)++;
        }
    }
    EXPECT_GT(accepted, 100);
    EXPECT_GT(rejected, 100);
}
