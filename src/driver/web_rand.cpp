// The desktop C library's rand() for the browser build: the synthesizer's noise table is drawn
// from the unseeded rand() sequence, so the browser must draw the same numbers to sound the same.
// SPDX-License-Identifier: MIT
#include "web_rand.h"

#include <cstdint>

namespace {

// glibc's default generator: additive feedback over 34 words, seeded with 1 through the
// Park-Miller generator, the first 310 outputs discarded.
constexpr int lags = 34;
uint32_t history[lags];
int next = -1;  // -1: not yet seeded

void seed()
{
    int32_t word = 1;
    history[0] = uint32_t(word);
    for (int i = 1; i < 31; i++) {
        // 16807 * word mod (2^31 - 1) without overflow (Schrage's method).
        const int32_t hi = word / 127773;
        const int32_t lo = word % 127773;
        word = 16807 * lo - 2836 * hi;
        if (word < 0)
            word += 2147483647;
        history[i] = uint32_t(word);
    }
    for (int i = 31; i < lags; i++)
        history[i] = history[i - 31];
    next = 0;
}

uint32_t draw()
{
    if (next < 0) {
        seed();
        for (int i = 0; i < 310; i++)
            draw();
    }
    const uint32_t value = history[(next + lags - 31) % lags] + history[(next + lags - 3) % lags];
    history[next] = value;
    next = (next + 1) % lags;
    return value;
}

}  // namespace

void restartRand()
{
    next = -1;
}

extern "C" int rand()
{
    return int(draw() >> 1);
}
