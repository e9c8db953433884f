// The audio device's callback and the level meter that the visuals follow.
// SPDX-License-Identifier: MIT
#include "synth.h"

#include <cmath>
#include <cstring>

void fillAudioBuffer(Synth& s, uint8_t* stream, int len)
{
    if (len <= 0)
        return;
    const int frames = len / 4;
    mixFrames(s, stream, frames);
    std::memset(stream + 4 * frames, 0, size_t(len - 4 * frames));  // a partial frame plays silence
    updateAudioLevel(s, stream, len / 2);
}

void audioCallback(void* userdata, uint8_t* stream, int len)
{
    (void)userdata;
    fillAudioBuffer(synth, stream, len);
}

void updateAudioLevel(Synth& s, const uint8_t* samples, int count)
{
    if (count <= 0)
        return;
    // The largest magnitude as an integer (vector maxima), scaled once: a power of two, so the
    // same single as the largest of the scaled samples.
    int32_t most = 0;
    for (int i = 0; i < count; i++) {
        const int32_t v = int16_t(uint16_t(samples[2 * i] << 8 | samples[2 * i + 1]));
        const int32_t m = v < 0 ? -v : v;
        most = most > m ? most : m;
    }
    s.audioLevel.store(nextAudioLevel(s.audioLevel.load(std::memory_order_relaxed), most), std::memory_order_relaxed);
}

float nextAudioLevel(float level, int32_t largestMagnitude)
{
    const float peak = float(largestMagnitude) * 0x1p-15f;
    return float(0.85 * double(level) + 0.15 * double(peak));
}
