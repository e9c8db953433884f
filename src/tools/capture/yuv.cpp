// kusolvanta-capture's colour conversion: GL's pictures into the planar YUV 4:2:0 that H.264 stores.
// SPDX-License-Identifier: MIT
//
// Done here rather than by ffmpeg because it is the encoder's largest share of processor time after
// x264 itself, and the renderer needs every processor: plain integer loops the compiler vectorizes
// take a fraction of the time of ffmpeg's generic path for packed RGB.
#include "yuv.h"

namespace {

// A pixel read as GL_BGRA bytes is 0xAARRGGBB on a little-endian machine.
inline int red(uint32_t p) { return int(p >> 16 & 255); }
inline int green(uint32_t p) { return int(p >> 8 & 255); }
inline int blue(uint32_t p) { return int(p & 255); }

void lumaRow(const uint32_t* in, uint8_t* out)
{
    for (int x = 0; x < viewWidth; x++) {
        const uint32_t p = in[x];
        out[x] = uint8_t(((66 * red(p) + 129 * green(p) + 25 * blue(p) + 128) >> 8) + 16);
    }
}

// Two picture rows into one row of U and one of V. The sums of four pixels are scaled by 1/1024;
// the offset keeps every intermediate positive, so the shift rounds as intended.
void chromaRow(const uint32_t* a, const uint32_t* b, uint8_t* u, uint8_t* v)
{
    constexpr int offset = 128 * 1024 + 512;
    for (int x = 0; x < viewWidth / 2; x++) {
        const uint32_t p0 = a[2 * x], p1 = a[2 * x + 1], p2 = b[2 * x], p3 = b[2 * x + 1];
        const int r = red(p0) + red(p1) + red(p2) + red(p3);
        const int g = green(p0) + green(p1) + green(p2) + green(p3);
        const int bl = blue(p0) + blue(p1) + blue(p2) + blue(p3);
        u[x] = uint8_t((-38 * r - 74 * g + 112 * bl + offset) >> 10);
        v[x] = uint8_t((112 * r - 94 * g - 18 * bl + offset) >> 10);
    }
}

}  // namespace

void bgraToYuv420(const uint32_t* bgra, uint8_t* yuv)
{
    uint8_t* y = yuv;
    uint8_t* u = y + viewWidth * viewHeight;
    uint8_t* v = u + viewWidth * viewHeight / 4;
    auto row = [&](int top) { return bgra + (viewHeight - 1 - top) * viewWidth; };
    for (int top = 0; top < viewHeight; top++)
        lumaRow(row(top), y + top * viewWidth);
    for (int top = 0; top < viewHeight; top += 2)
        chromaRow(row(top), row(top + 1), u + top / 2 * viewWidth / 2, v + top / 2 * viewWidth / 2);
}
