// Prints the golden frames' GL call log (scripts/golden.sh frames stores it).
// SPDX-License-Identifier: MIT
#include <cstdio>
#include <cstring>

#include "golden_frames.h"

// Prints the golden frames' GL call log to standard output. It accepts no option but --help or -h;
// any other argument exits with 2, and a failed write or flush exits with 1.
int main(int argc, char** argv)
{
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::puts("usage: visuals_golden_frames\nPrints the GL calls of the golden frames on standard output.");
        return 0;
    }
    if (argc > 1) {
        std::fprintf(stderr, "visuals_golden_frames: unknown option: %s (try --help)\n", argv[1]);
        return 2;
    }
    const std::string log = goldenFramesLog();
    return std::fwrite(log.data(), 1, log.size(), stdout) == log.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
