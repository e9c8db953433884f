// The demo's record, the records' memory pool, the noise generator, the wave tables and the channels' start state.
// SPDX-License-Identifier: MIT
#include "synth.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

Synth synth;
static float demoSamplePool[samplePoolFloats];

Synth::~Synth()
{
    if (samplePoolOwned)
        delete[] samplePool;
}

namespace {

// The record's state points into `pool` instead of `from`, at the same offsets.
void movePoolPointers(SynthState& st, const float* from, float* pool)
{
    auto moved = [&](float*& p) {
        if (p)
            p = pool + (p - from);
    };
    for (float*& p : st.waveTables)
        moved(p);
    for (float*& p : st.instrumentSamples)
        moved(p);
    for (float*& p : st.echoBuffers)
        moved(p);
}

// A pool of the record's own of `size` floats (at least those in use), the state moved to it;
// false when there is no memory for it.
bool resizeOwnPool(Synth& s, int64_t size)
{
    float* pool = new (std::nothrow) float[size_t(size)];
    if (!pool)
        return false;
    if (s.samplePoolUsed)
        std::memcpy(pool, s.samplePool, size_t(s.samplePoolUsed) * sizeof(float));
    movePoolPointers(s.state, s.samplePool, pool);
    if (s.samplePoolOwned)
        delete[] s.samplePool;
    s.samplePool = pool;
    s.samplePoolSize = size;
    s.samplePoolOwned = true;
    return true;
}

// `to`'s pool holds at least `floats`: the demo's fixed pool holds any song; a record's own grows
// (nothing of what it held is kept), or the process is out of memory.
void poolOfAtLeast(Synth& to, int64_t floats)
{
    if (floats <= to.samplePoolSize)
        return;
    float* pool = new float[size_t(floats)];
    if (to.samplePoolOwned)
        delete[] to.samplePool;
    to.samplePool = pool;
    to.samplePoolSize = floats;
    to.samplePoolOwned = true;
}

// What a copy of a record takes besides its song and pool.
void copyAroundSong(Synth& to, const Synth& from)
{
    to.sampleCounter.store(from.sampleCounter.load(std::memory_order_relaxed), std::memory_order_relaxed);
    to.audioLevel.store(from.audioLevel.load(std::memory_order_relaxed), std::memory_order_relaxed);
    std::memcpy(to.channelMuted, from.channelMuted, sizeof to.channelMuted);
    to.songText = from.songText;
    std::memcpy(to.songError, from.songError, sizeof to.songError);
    to.noise = from.noise;
}

}  // namespace

float* allocSamples(Synth& s, int64_t count)
{
    // Every float buffer of a record lives in its pool: a song cannot make the process allocate
    // without bound, and a buffer that does not fit is a song outside the format, not a crash.
    if (count < 0 || count > samplePoolFloats - s.samplePoolUsed)
        return nullptr;
    const int64_t needed = s.samplePoolUsed + count;
    // Doubling keeps a song's many instruments from copying the pool once each.
    if (needed > s.samplePoolSize &&
        (!s.samplePoolOwned || !resizeOwnPool(s, std::min(samplePoolFloats, std::max(needed, 2 * s.samplePoolSize)))))
        return nullptr;
    float* block = s.samplePool + s.samplePoolUsed;
    s.samplePoolUsed = needed;
    std::memset(block, 0, size_t(count) * sizeof(float));  // the pool is reused when initSynth runs again
    return block;
}

void fitSamplePool(Synth& s)
{
    if (s.samplePoolOwned && s.samplePoolSize > s.samplePoolUsed)
        resizeOwnPool(s, s.samplePoolUsed);  // without memory for the copy it stays as it is
}

void reserveSamplePool(Synth& s, int64_t floats)
{
    floats = std::min(floats, samplePoolFloats);
    if (s.samplePoolOwned && floats > s.samplePoolSize)
        resizeOwnPool(s, floats);  // without memory for it, the pool grows as the song needs
}

void copySong(Synth& to, const Synth& from)
{
    poolOfAtLeast(to, from.samplePoolUsed);
    std::memcpy(&to.state, &from.state, sizeof to.state);
    std::memcpy(to.samplePool, from.samplePool, size_t(from.samplePoolUsed) * sizeof(float));
    to.samplePoolUsed = from.samplePoolUsed;
    movePoolPointers(to.state, from.samplePool, to.samplePool);
    copyAroundSong(to, from);
}

void shareSong(Synth& to, const Synth& from)
{
    const SynthState& f = from.state;
    int64_t echoFloats = 0;
    for (const float* echo : f.echoBuffers)
        echoFloats += echo ? f.echoLength : 0;
    poolOfAtLeast(to, echoFloats);
    std::memcpy(&to.state, &f, sizeof to.state);  // the tables and instruments stay `from`'s
    to.samplePoolUsed = 0;
    for (float*& echo : to.state.echoBuffers) {
        if (!echo)
            continue;
        float* own = to.samplePool + to.samplePoolUsed;
        std::memcpy(own, echo, size_t(f.echoLength) * sizeof(float));
        echo = own;
        to.samplePoolUsed += f.echoLength;
    }
    copyAroundSong(to, from);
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
    if (!s.samplePool)
        s.samplePoolOwned = true;  // a pool of its own, grown as the song needs
    s.songText = nullptr;
    s.songError[0] = '\0';

    st.waveLength = rate / basePitch;
    st.sampleRate = rate;
    s.sampleCounter.store(0, std::memory_order_relaxed);
    s.audioLevel.store(0.0f, std::memory_order_relaxed);

    const int n = st.waveLength;
    // Each table is taken from the state after the last allocation: a growing pool moves.
    for (int w = 0; w < 3; w++)
        st.waveTables[w] = allocSamples(s, n);
    st.waveTables[3] = allocSamples(s, rate);
    float *square = st.waveTables[0], *sine = st.waveTables[1], *saw = st.waveTables[2], *noise = st.waveTables[3];
    if (!noise)
        throw std::bad_alloc();  // the process is out of memory: no pool holds less
    for (int i = 0; i < n; i++) {
        square[i] = i < n / 2 ? -1.0f : 1.0f;
        sine[i] = float(std::sin((2.0 * i * pi) / n));
        saw[i] = float(std::fmod(2.0 * i / n + 1.0, 2.0) - 1.0);
    }

    seedNoise(s.noise);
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
    // The demo's record keeps its pool in static memory, as the record itself.
    if (synth.samplePoolOwned)
        delete[] synth.samplePool;
    synth.samplePool = demoSamplePool;
    synth.samplePoolSize = samplePoolFloats;
    synth.samplePoolOwned = false;
    initSynth(synth, rate);
}
