// kusolvanta-play's command line: what to play and how, and the --help text.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

struct Options {
    std::string songPath;
    int32_t from = -1, loopStart = -1, loopEnd = -1;
    uint32_t muted = 0, solo = 0;
    bool watch = false, quiet = false, noUi = false;
    double seconds = -1;
};

// Reads the command line into `o`; false when the program should end at once with `status`
// (after --help, --version or a bad command line, which is reported).
bool parseOptions(int argc, char** argv, Options& o, int& status);

// One line about a bad command line; returns its status.
int failUsage(const std::string& message);
