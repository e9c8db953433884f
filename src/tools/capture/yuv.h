// kusolvanta-capture's colour conversion: GL's pictures into the planar YUV 4:2:0 that H.264 stores.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "visuals.h"

constexpr int yuvFrameBytes = viewWidth * viewHeight * 3 / 2;

// bgra: a read-back of GL_BGRA bytes, rows bottom-up as GL stores them; yuv: the Y plane, then U
// and V at half size, rows top-down. BT.601 studio range (Y 16..235), each chroma sample from the
// mean of its 2x2 pixels. Nearly every sample equals ffmpeg's own conversion of the same picture
// or differs by one step; a few chroma samples at sharp colour edges differ by up to six.
void bgraToYuv420(const uint32_t* bgra, uint8_t* yuv);
