// A run's output files, published all together or not at all, and removed when the run is interrupted.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <string>

// Each output is written to a file of this run's own beside it, ".NAME.XXXXXX.part", made new
// (never a file or a link that was there, never one another run writes); publishOutputs then
// gives every one its name, or none. An output that is a device or a pipe (standard output, /dev/null) is written
// in place: a rename would replace it by a file. Until publishing, SIGINT, SIGTERM, SIGHUP and
// SIGPIPE remove what the run made (its .part files, the folders it created), say so in one line
// and end the process by the same signal (status 130, 143, ... in a shell).
void installOutputCleanup(const char* tool);

// Makes `dir` and any missing folders above it, remembered for removal; false with `error` set.
bool makeOutputDir(const std::string& dir, std::string& error);

// Whether openOutput would write `path` in place (standard output, a device, a pipe) rather than
// to a file of its own, which can seek.
bool writtenInPlace(const std::string& path);

// Opens a new .part file for OUT (or OUT itself in place, "-" for standard output) for writing; nullptr with
// `error` set. Call it for every output before rendering any: an unwritable one is found at once.
FILE* openOutput(const std::string& path, std::string& error);

// The file an output was opened as; nullptr when `path` was never opened.
FILE* outputFile(const std::string& path);

// Closes the output's file; false with `error` set when its data could not all be written.
bool closeOutput(const std::string& path, std::string& error);

// Gives every output its name. Earlier files under those names are moved aside first and put back
// when any step fails, so a failed publish leaves them as they were; false with `error` set (saying
// where the earlier files are) and nothing of this run left behind. Two runs publishing into the
// same folders take turns, so the outputs are all of one run.
bool publishOutputs(std::string& error);

// Removes everything this run made and has not published.
void discardOutputs();
