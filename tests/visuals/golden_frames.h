// A fresh demo run through the recording GL, and the chosen frames of it as a text log of their calls.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

#include "visuals.h"

extern Visuals visuals;  // the tests' record, as the demo keeps one

// The recorder, the timeline and the shared audio values as at process start.
void startFreshRun();

// The first audio frame at which the timeline shows song position `position`.
constexpr int32_t framesForPosition(int32_t position)
{
    return 4096 + position * 8 * 5292;
}

// Runs setupTextures and the chosen frames in order from a fresh run; one line per GL call.
std::string goldenFramesLog();
