// The demo's record, the records' memory pool, the noise generator, the wave tables and the channels' start state.
// SPDX-License-Identifier: MIT
#include "synth.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

Synth synth;
int64_t sampleSpillFloats = 0;

float* allocSamples(Synth& s, int64_t count)
{
    // Every float buffer of a record lives in its pool: a song cannot make the process allocate
    // without bound, and a buffer that does not fit is a song outside the format, not a crash.
    if (count < 0)
        return nullptr;
    if (count > samplePoolFloats - s.samplePoolUsed) {
#ifdef KU_SAMPLE_SPILL
        // Beyond the pool, a block of its own (the song is being read: nothing mixes meanwhile).
        if (count > sampleSpillFloats - s.spillUsed || s.spillCount == spillBlockSlots)
            return nullptr;
        float* spilled = static_cast<float*>(std::calloc(size_t(count > 0 ? count : 1), sizeof(float)));
        if (spilled) {
            s.spillBlocks[s.spillCount++] = spilled;
            s.spillUsed += count;
        }
        return spilled;
#else
        return nullptr;
#endif
    }
    float* block = s.samplePool + s.samplePoolUsed;
    s.samplePoolUsed += count;
    std::memset(block, 0, size_t(count) * sizeof(float));  // the pool is reused when initSynth runs again
    return block;
}

void seedNoise(NoiseGenerator& g)
{
    constexpr int lags = 34;
    int32_t word = 1;
    g.history[0] = uint32_t(word);
    for (int i = 1; i < 31; i++) {
        // 16807 * word mod (2^31 - 1) without overflow (Schrage's method).
        const int32_t hi = word / 127773;
        const int32_t lo = word % 127773;
        word = 16807 * lo - 2836 * hi;
        if (word < 0)
            word += 2147483647;
        g.history[i] = uint32_t(word);
    }
    for (int i = 31; i < lags; i++)
        g.history[i] = g.history[i - 31];
    g.next = 0;
    for (int i = 0; i < 310; i++)
        nextNoise(g);
}

int32_t nextNoise(NoiseGenerator& g)
{
    constexpr int lags = 34;
    const uint32_t value = g.history[(g.next + lags - 31) % lags] + g.history[(g.next + lags - 3) % lags];
    g.history[g.next] = value;
    g.next = (g.next + 1) % lags;
    return int32_t(value >> 1);
}

void initSynth(Synth& s, int32_t rate)
{
    // A fresh record, so that tests and tools can start again; in the demo it is still all zero.
    SynthState& st = s.state;
    std::memset(&st, 0, sizeof st);
    s.samplePoolUsed = 0;
#ifdef KU_SAMPLE_SPILL
    for (int i = 0; i < s.spillCount; i++)
        std::free(s.spillBlocks[i]);
    s.spillCount = 0;
    s.spillUsed = 0;
#endif
    s.songText = nullptr;
    s.songError[0] = '\0';

    st.waveLength = rate / basePitch;
    st.sampleRate = rate;
    s.sampleCounter.store(0, std::memory_order_relaxed);
    s.audioLevel.store(0.0f, std::memory_order_relaxed);

    // The same values every time: written only while they differ, so that records built on other
    // threads later only read the shared table.
    for (int octave = 4; octave >= 0; octave--)
        for (int position = 0; position < 12; position++) {
            int32_t& value = noteTable.values[12 * octave + position];
            const int32_t half = noteTable.values[12 * (octave + 1) + position] / 2;
            if (value != half)
                value = half;
        }

    const int n = st.waveLength;
    float* square = st.waveTables[0] = allocSamples(s, n);
    float* sine = st.waveTables[1] = allocSamples(s, n);
    float* saw = st.waveTables[2] = allocSamples(s, n);
    for (int i = 0; i < n; i++) {
        square[i] = i < n / 2 ? -1.0f : 1.0f;
        sine[i] = float(std::sin((2.0 * i * pi) / n));
        saw[i] = float(std::fmod(2.0 * i / n + 1.0, 2.0) - 1.0);
    }

    seedNoise(s.noise);
    float* noise = st.waveTables[3] = allocSamples(s, rate);
    for (int i = 0; i < rate; i++)
        noise[i] = float(nextNoise(s.noise) % 2000 - 1000) * 0.001f;

    for (int n = 0; n < channelSlots; n++) {
        st.tracks[n][0] = endMarker;
        st.chanPos[n] = -1.0f;
        st.chanStep[n] = 0.0f;
        st.trackPos[n] = -1;
        st.echoOn[n] = 0;
        st.chanPan[n] = n % 2 ? 0.4f : 0.6f;
        st.chanSlide[n] = 0.0f;
        st.filterCoef[n] = 0.0f;
        st.chanVolume[n] = 1.0f;
        st.filterState[n] = 0.0f;
    }
}

void initSynth(int32_t rate)
{
    initSynth(synth, rate);
}
