// The chosen frames' GL calls against the stored log tests/visuals/golden/frames.log.
// SPDX-License-Identifier: MIT
//
// The log pins every number the visuals hand to GL, for frames that cover each effect, each scene
// table column and the end of the timeline. Regenerate it (scripts/golden.sh frames) only for an
// intended change of the picture, and read the diff: never to make a failing test pass.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "golden_frames.h"

namespace {

std::vector<std::string> lines(std::istream& in)
{
    std::vector<std::string> out;
    for (std::string text; std::getline(in, text);)
        out.push_back(text);
    return out;
}

TEST(GoldenFrames, MatchTheStoredCallLog)
{
    std::ifstream file(KU_SOURCE_DIR "/tests/visuals/golden/frames.log");
    ASSERT_TRUE(file) << "cannot read tests/visuals/golden/frames.log";
    const std::vector<std::string> expected = lines(file);
    std::istringstream made(goldenFramesLog());
    const std::vector<std::string> actual = lines(made);

    // Report the first difference with the frame it belongs to, and how many lines differ.
    std::string frame = "(before the first frame)";
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < std::max(expected.size(), actual.size()); i++) {
        const std::string want = i < expected.size() ? expected[i] : "(end of log)";
        const std::string got = i < actual.size() ? actual[i] : "(end of log)";
        if (!differing && want.rfind("# ", 0) == 0)
            frame = want;
        if (want != got && differing++ == 0) {
            first = i;
            ADD_FAILURE() << "line " << i + 1 << " in " << frame << "\n  stored: " << want << "\n  now:    " << got;
        }
    }
    EXPECT_EQ(differing, 0u) << "lines differ from line " << first + 1 << " on; " << expected.size()
                             << " stored, " << actual.size() << " now";
}

}  // namespace
