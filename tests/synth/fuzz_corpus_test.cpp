// Replays the fuzzer's regression corpus (inputs that once found faults), the golden songs and made-up huge inputs.
// SPDX-License-Identifier: MIT
#include "fuzz_song.h"

#include "synth.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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

// What a hostile or broken file may hold, up to the size every tool reads: one endless line,
// a whole text of the most a song may be, tokens of any length, bytes that are no text.
TEST(FuzzCorpus, HugeInputsAndLongLines)
{
    const size_t bound = size_t(maxSongBytes);
    std::string rows;
    while (rows.size() < bound - 64)
        rows += "c3,a3;x,E3,";
    const std::string head = "bpm:125\ni1:saha,2,5,1,400,0\nt1:p1,loop\n";
    std::string garbage(bound, '\0');
    uint32_t seed = 25;
    for (char& c : garbage)
        c = char((seed = seed * 1103515245u + 12345u) >> 24);
    std::string manyLines;
    while (manyLines.size() < bound - 64)
        manyLines += "p7:c3,qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq,x\n";
    const std::string inputs[] = {
        head + "p1:" + rows + "\n",                                       // one pattern line of a megabyte
        head + "p1:c3," + std::string(bound - 64, 'q') + "\n",              // one token of a megabyte
        head + "i2:" + std::string(bound - 64, 's') + ",2,5,1,400,0\n",      // a wave name of a megabyte
        head + "p1:c3\n" + manyLines,                                       // the most lines, all warned about
        std::string(bound, 'x'),                                           // no line feed at all
        garbage,                                                           // no text
    };
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input.substr(0, 40));
        fuzzSong(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    }
}
