// kusolvanta-capture's command line: what to record, how, and the --help text.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "visuals.h"

struct CaptureOptions {
    std::string outputPath;              // the .mp4 / .mkv file, or the PNG directory
    bool pngSequence = false;            // outputPath names a directory of PNG frames
    bool losslessAudio = false;          // FLAC (in .mkv) instead of AAC (in .mp4)
    int fps = 60;                        // video frames per second, 1..240
    int height = viewHeight;             // output height; width is height * 4 / 3
    double seconds = 0;                  // 0: until the demo ends by itself
    double from = 0;                     // seconds of the demo before the first frame encoded
    double to = 0;                       // 0: as far as --seconds or the demo's end
    std::string preset = "ultrafast";    // x264 preset; the fastest leaves the processors to the renderer
    int crf = 18;                        // x264 constant rate factor, 0..51
    bool reduceFlashes = false;          // the demo's fewer-flashes mode
    std::string songPath;                // a song file to play instead of the embedded song
    std::string scenesPath;              // a scene file to draw instead of the demo's own
    bool forceXvfb = false;              // start a private Xvfb even when DISPLAY is set
    std::string ffmpeg = "ffmpeg";       // program name or path
    bool progress = true;                // progress lines on stderr
};

extern const char* const captureUsage;

// "" when the command line is good, else the one line to report; help: --help was asked for.
std::string parseOptions(int argc, char** argv, CaptureOptions& options, bool& help);
