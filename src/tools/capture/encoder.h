// kusolvanta-capture's ffmpeg run: pictures from our pipe and the soundtrack file into the output, in one pass.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

#include "options.h"

// The nice value of ffmpeg and of our thread that converts and writes its pictures. When GL draws
// in software the renderer keeps every processor busy; at the lowest priority the encoding
// happens in the moments the renderer leaves idle instead of slowing it.
constexpr int encoderNiceness = 19;

// Whether ffmpeg is handed planar YUV 4:2:0 (a video file at the demo's own size: what H.264
// stores, converted by us) or BGR0 pictures (PNG frames, and scaling, which wants full colour).
bool encoderTakesYuv(const CaptureOptions& options);
// The command line: raw pictures on standard input and, for a video file, the soundtrack WAV as
// a second input, encoded into `target` (a file, or a directory of PNG frames).
std::vector<std::string> encodeCommand(const CaptureOptions& options, const std::string& soundtrack,
                                       const std::string& target);
