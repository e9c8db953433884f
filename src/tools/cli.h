// What the tools' command lines share: getopt_long's refusals as one line, the longest --seconds, --version.
// SPDX-License-Identifier: MIT
#pragma once

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "renderspan.h"

// The longest piece of user text a message quotes: a song line or an argument of any length
// must not make a message that a screen takes seconds to lay out.
constexpr size_t maxQuotedChars = 60;

// `text`, or its start and "..." when it is longer than maxQuotedChars.
inline std::string cutText(const std::string& text, size_t limit = maxQuotedChars)
{
    return text.size() <= limit ? text : text.substr(0, limit) + "...";
}

// A --seconds value: a number above 0 and at most maxToolSeconds; false for anything else.
inline bool parseToolSeconds(const char* text, double& seconds)
{
    char* end = nullptr;
    seconds = std::strtod(text, &end);
    return end != text && !*end && seconds > 0 && seconds <= maxToolSeconds;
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

// The line for getopt_long's '?' (unknown, ambiguous, or a value given to an option that takes
// none) or ':' (a value missing); the option string must start with ':' and opterr be 0.
inline std::string optionProblem(int result, char** argv, const option* longOptions)
{
    const char* arg = argv[optind - 1];
    std::string name;
    if (std::strncmp(arg, "--", 2) == 0 || !optopt) {
        name = arg;
        name = name.substr(0, name.find('='));
    } else {
        name = std::string("-") + char(optopt);
    }
    if (result == ':')
        return cutText(name) + " needs a value";
    if (name.size() > 2 && name.compare(0, 2, "--") == 0) {
        int matches = 0;
        bool takesValue = false, exact = false;
        for (const option* o = longOptions; o->name; o++)
            if (std::strncmp(o->name, name.c_str() + 2, name.size() - 2) == 0) {
                matches++;
                takesValue = o->has_arg != no_argument;
                exact = exact || std::strlen(o->name) == name.size() - 2;
            }
        if ((matches == 1 || exact) && !takesValue && std::strchr(arg, '='))
            return name + " takes no value";
        if (matches > 1 && !exact)
            return "ambiguous option: " + cutText(name);
    }
    return "unknown option: " + cutText(name);
}
