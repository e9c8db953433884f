// The demo's record, the records' memory pool, the noise generator, the wave tables and the channels' start state.
// SPDX-License-Identifier: MIT
#include "synth.h"

#include <cmath>
#include <cstring>

Synth synth;

float* allocSamples(Synth& s, int64_t count)
{
    // Every float buffer of a record lives in its pool: a song cannot make the process allocate
    // without bound, and a buffer that does not fit is a song outside the format, not a crash.
    if (count < 0 || count > samplePoolFloats - s.samplePoolUsed)
        return nullptr;
    float* block = s.samplePool + s.samplePoolUsed;
    s.samplePoolUsed += count;
    std::memset(block, 0, size_t(count) * sizeof(float));  // the pool is reused when initSynth runs again
    return block;
}

void copySong(Synth& to, const Synth& from)
{
    std::memcpy(&to.state, &from.state, sizeof to.state);
    std::memcpy(to.samplePool, from.samplePool, size_t(from.samplePoolUsed) * sizeof(float));
    to.samplePoolUsed = from.samplePoolUsed;
    auto moved = [&](float*& p) {
        if (p)
            p = to.samplePool + (p - from.samplePool);
    };
    for (float*& p : to.state.waveTables)
        moved(p);
    for (float*& p : to.state.instrumentSamples)
        moved(p);
    for (float*& p : to.state.echoBuffers)
        moved(p);
    to.sampleCounter.store(from.sampleCounter.load(std::memory_order_relaxed), std::memory_order_relaxed);
    to.audioLevel.store(from.audioLevel.load(std::memory_order_relaxed), std::memory_order_relaxed);
    std::memcpy(to.channelMuted, from.channelMuted, sizeof to.channelMuted);
    to.songText = from.songText;
    std::memcpy(to.songError, from.songError, sizeof to.songError);
    to.noise = from.noise;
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
    s.songText = nullptr;
    s.songError[0] = '\0';

    st.waveLength = rate / basePitch;
    st.sampleRate = rate;
    s.sampleCounter.store(0, std::memory_order_relaxed);
    s.audioLevel.store(0.0f, std::memory_order_relaxed);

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
