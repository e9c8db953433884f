// The fewer-flashes mode's guard: which places of the picture shown have flickered as often as the
// photosensitivity guideline allows, and how far each may fall in the next frame without a flash.
// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cmath>

#include "visuals.h"

namespace {

// Turns are counted as a flash analysis counts them (WCAG 2.3.1): relative luminance rising or
// falling by a tenth of the range from the last turn, the darker side below 0.8; or the red
// measure, (R - G - B) * 320 of a saturated red (R at least 0.8 of R + G + B, in linear light),
// changing by 20. Linear light is kept in 65536ths, so the red measure comes in 256ths as
// (R - G - B) * 5 / 4.
constexpr int32_t luminanceStep = 6554;  // 0.1, rounded up
constexpr int32_t darkBelow = 52429;     // 0.8, rounded up
// The guard counts a change of the red measure by 16 as a turn, not by 20: a video of the picture
// moves saturated colours (a 4:2:0 encoding shares them between neighbouring pixels), and an
// analysis of it at 60 fps counted red turns the guard did not.
constexpr int32_t redStep = 16 << 8;

// sRGB code value to linear light, and to each channel's share of relative luminance.
struct LinearLight {
    int32_t value[256];
    int32_t luminance[3][256];
    LinearLight()
    {
        const double weight[3] = {0.2126, 0.7152, 0.0722};
        for (int code = 0; code < 256; code++) {
            const double c = code / 255.0;
            const double linear = (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4)) * 65536.0;
            value[code] = int32_t(std::lround(linear));
            for (int channel = 0; channel < 3; channel++)
                luminance[channel][code] = int32_t(std::lround(linear * weight[channel]));
        }
    }
};
const LinearLight linearLight;

// A place's two measures for the mean code values of its pixels.
void measure(const int code[3], int32_t value[2])
{
    const int32_t r = linearLight.value[code[0]], gb = linearLight.value[code[1]] + linearLight.value[code[2]];
    value[0] = linearLight.luminance[0][code[0]] + linearLight.luminance[1][code[1]] + linearLight.luminance[2][code[2]];
    value[1] = r > 0 && r >= 4 * gb ? (r - gb) * 5 / 4 : 0;
}

// How far a held place may fall without a turn: the least each measure may come to, 0 where a fall
// cannot turn (the last turn was a fall). Brightness may fall to a tenth below its highest since
// the last turn or to 0.8, whichever is lower; red by less than its step. A held place sits at
// that edge whenever the drawing darkens, so the margins keep a video of the same picture (its
// colours rounded and shared between neighbouring pixels, as a 4:2:0 encoding does) from
// counting a turn there.
constexpr int32_t luminanceMargin = 3277;  // 0.05
constexpr int32_t redMargin = 4 << 8;      // 4 of the red measure's 16

int32_t lowestWithoutTurn(int kind, int32_t high, int8_t direction)
{
    if (direction == -1)
        return 0;
    return kind == 0 ? std::min(high - luminanceStep, darkBelow) + luminanceMargin : high - redStep + redMargin;
}

// The share (in 256ths) of the place's colour that the floor keeps: the least whose measures stay
// at or above `least`, the whole colour when even that does not.
int keptShare(const int code[3], const int32_t least[2])
{
    int low = 0, high = 256;
    while (low < high) {
        const int share = (low + high) / 2;
        int scaled[3];
        for (int c = 0; c < 3; c++)
            scaled[c] = (code[c] * share + 128) >> 8;
        int32_t value[2];
        measure(scaled, value);
        if (value[0] >= least[0] && value[1] >= least[1])
            high = share;
        else
            low = share + 1;
    }
    return low;
}

// True when a place turns at `value`: rising or falling by `step` from the last turn, in the
// direction opposite to it.
bool turns(int32_t& low, int32_t& high, int8_t& direction, int32_t value, int32_t step, bool darkLimited)
{
    const bool rise = value - low >= step && direction != 1 && (!darkLimited || low < darkBelow);
    const bool fall = high - value >= step && direction != -1 && (!darkLimited || value < darkBelow);
    if (rise || fall) {
        direction = rise ? 1 : -1;
        low = high = value;
        return true;
    }
    low = std::min(low, value);
    high = std::max(high, value);
    return false;
}

}  // namespace

void resetFlickerGuard(FlickerGuard& g)
{
    g.clockMs = 0;
    g.started = false;
    g.heldPlaces = 0;
}

int guardShownPicture(FlickerGuard& g, int elapsedMs)
{
    g.clockMs += std::max(elapsedMs, 0);
    int held = 0;
    for (int y = 0; y < guardHeight; y++) {
        for (int x = 0; x < guardWidth; x++) {
            const int place = y * guardWidth + x;
            uint8_t* pixels[4] = {g.picture[2 * y][2 * x], g.picture[2 * y][2 * x + 1],
                                  g.picture[2 * y + 1][2 * x], g.picture[2 * y + 1][2 * x + 1]};
            // The place's colour: the mean of its pixels' code values, as a picture scaled down sees it.
            int code[3];
            for (int c = 0; c < 3; c++)
                code[c] = (pixels[0][c] + pixels[1][c] + pixels[2][c] + pixels[3][c] + 2) / 4;
            int32_t value[2];
            measure(code, value);
            if (!g.started) {
                for (int kind = 0; kind < 2; kind++) {
                    g.low[kind][place] = g.high[kind][place] = value[kind];
                    g.direction[kind][place] = 0;
                }
                g.turns[place] = 0;
                g.nextTurn[place] = 0;
            } else {
                // Both measures follow every frame, so both are asked before either answer counts.
                const bool turnedLight =
                    turns(g.low[0][place], g.high[0][place], g.direction[0][place], value[0], luminanceStep, true);
                const bool turnedRed =
                    turns(g.low[1][place], g.high[1][place], g.direction[1][place], value[1], redStep, false);
                // A frame in which a place turns by either measure is one turn: a red flash is also
                // a change of brightness, and counting it twice would hold red twice as soon.
                if (turnedLight || turnedRed) {
                    g.turnedMs[place][g.nextTurn[place]] = g.clockMs;
                    g.nextTurn[place] = uint8_t((g.nextTurn[place] + 1) % guardTurnsHeld);
                    g.turns[place] = uint8_t(std::min(g.turns[place] + 1, guardTurnsHeld));
                }
            }
            const bool holds = g.turns[place] == guardTurnsHeld &&
                               g.clockMs - g.turnedMs[place][g.nextTurn[place]] < guardWindowMs;
            // A held place's floor: its colour dimmed as far as it may fall without a turn, so that
            // within that band it still follows the picture drawn.
            int share = 0;
            if (holds) {
                const int32_t least[2] = {lowestWithoutTurn(0, g.high[0][place], g.direction[0][place]),
                                          lowestWithoutTurn(1, g.high[1][place], g.direction[1][place])};
                share = least[0] > 0 || least[1] > 0 ? keptShare(code, least) : 0;
            }
            if (share > 0)
                held++;
            for (uint8_t* p : pixels)
                for (int c = 0; c < 3; c++)
                    p[c] = uint8_t((p[c] * share + 128) >> 8);
        }
    }
    g.started = true;
    g.heldPlaces = held;
    return held;
}
