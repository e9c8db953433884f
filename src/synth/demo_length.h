// The demo's length: where its timeline ends, which the tools also take as a song's default length.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "synth.h"

// The timeline holds the embedded song's row length itself rather than reading the synthesizer's,
// and trails the sequencer by 4096 audio frames so a scene changes as its row is heard.
constexpr int32_t audioOffsetFrames = 4096;
constexpr int32_t rowFrames = 5292;
// The demo's own timeline ends at this row (its scene text says so; a test holds the two together).
constexpr int32_t demoEndRow = 1088;
// The first audio frame at which a drawn frame ends the demo (5,761,792, about 130.65 s).
constexpr int32_t timelineEndFrame = audioOffsetFrames + demoEndRow * rowFrames;
// The demo's length in device buffers: every buffer that begins before the timeline ends (5627).
constexpr int32_t timelineEndBuffers = (timelineEndFrame + deviceBufferFrames - 1) / deviceBufferFrames;
