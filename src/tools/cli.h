// What the tools' command lines share: how a bad command line is reported, the longest --seconds, --version.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// The synthesizer counts mixed frames in a signed 32-bit number: at 44100 Hz it would overflow
// after 13.5 hours, so no tool renders more than 12.
constexpr int maxToolSeconds = 12 * 3600;

// A --seconds value: a number above 0 and at most maxToolSeconds; false for anything else.
inline bool parseToolSeconds(const char* text, double& seconds)
{
    char* end = nullptr;
    seconds = std::strtod(text, &end);
    return !*end && seconds > 0 && seconds <= maxToolSeconds;
}

// What a refused --seconds value is told.
inline std::string toolSecondsRange()
{
    return "a number above 0 and at most " + std::to_string(maxToolSeconds);
}

// What --version prints: the tool and the project's version.
inline int printVersion(const char* tool)
{
    std::printf("%s %s\n", tool, KU_VERSION);
    return 0;
}

// One line naming the problem and where help is; the status of a bad command line.
inline int failUsage(const char* tool, const std::string& problem)
{
    std::fprintf(stderr, "%s: %s (try --help)\n", tool, problem.c_str());
    return 2;
}
