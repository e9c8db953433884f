// kusolvanta-capture's ffmpeg run: pictures from our pipe and the soundtrack file into the output, in one pass.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

#include "options.h"

// The command line: raw pictures on standard input and, for a video file, the soundtrack WAV as
// a second input, encoded into `target` (a file, or a directory of PNG frames).
std::vector<std::string> encodeCommand(const CaptureOptions& options, const std::string& soundtrack,
                                       const std::string& target);
