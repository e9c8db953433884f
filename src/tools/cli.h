// What the tools' command lines share: how a bad command line is reported, the longest --seconds.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <string>

// The synthesizer counts mixed frames in a signed 32-bit number: at 44100 Hz it would overflow
// after 13.5 hours, so no tool renders more than 12.
constexpr int maxToolSeconds = 12 * 3600;

// One line naming the problem and where help is; the status of a bad command line.
inline int failUsage(const char* tool, const std::string& problem)
{
    std::fprintf(stderr, "%s: %s (try --help)\n", tool, problem.c_str());
    return 2;
}
