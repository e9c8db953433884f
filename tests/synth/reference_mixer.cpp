// The reference mixer: the sequencer and mixer transcribed one frame at a time, every division and
// remainder taken literally, with no restructuring; the optimised mixer must produce the same bytes.
// SPDX-License-Identifier: MIT
#include "fixture.h"

#include <cmath>

// Advances track j by one row. trackPos -2 means the track has ended and it stays put; -1 means it
// has not begun, so the first call moves it to entry 0, slot 0.
static void referenceSequencerStep(int j)
{
    SynthState& s = synth.state;
    if (s.trackPos[j] == -2)
        return;
    s.patternPos[j] = s.patternPos[j] + 1;
    // The end marker -2 in a pattern's slot, or a track not yet begun, moves to the next entry at
    // slot 0. The -3 entry wraps to entry 0, and the -2 entry ends the track.
    if (s.trackPos[j] == -1 || s.patterns[s.tracks[j][s.trackPos[j]]][s.patternPos[j]] == -2) {
        s.trackPos[j] = s.trackPos[j] + 1;
        if (s.tracks[j][s.trackPos[j]] == -3)
            s.trackPos[j] = 0;
        if (s.tracks[j][s.trackPos[j]] == -2)
            s.trackPos[j] = -2;
        s.patternPos[j] = 0;
    }
    if (s.trackPos[j] == -2)
        return;
    const int P = s.tracks[j][s.trackPos[j]];
    const int ev = s.patterns[P][s.patternPos[j]];
    if (ev == 0) {
    } else if (ev == -4) {
        s.echoOn[j] = 1;
    } else if (ev == -5) {
        s.echoOn[j] = 0;
    } else if (ev == -6) {
        s.chanPos[j] = -1.0f;
    } else if (ev == -7) {
        // -7 and -8 take their argument from the next slot and leave patternPos on it, so the next
        // call's +1 steps past the argument.
        s.patternPos[j] = s.patternPos[j] + 1;
        const int a = s.patterns[P][s.patternPos[j]];
        s.chanVolume[j] = float(double(a) * 0.01);
    } else if (ev == -8) {
        s.patternPos[j] = s.patternPos[j] + 1;
        const int a = s.patterns[P][s.patternPos[j]];
        s.chanSlide[j] = float(double(a) * 0.00001);
    } else {
        // ev 262 gives a step of 1.0, one instrument sample per frame; ev 131 gives 0.5.
        const float K = float(1.0 / 262.0);
        s.chanPos[j] = 0.0f;
        s.chanStep[j] = float(ev) * K;
    }
}

void referenceMixFrames(uint8_t* out, int32_t frames)
{
    SynthState& s = synth.state;
    int channels = 1;
    // Mixes channels 1 up to the first track whose entry 0 is -2; channel 0 and any track above
    // that gap are never stepped or mixed.
    while (s.tracks[channels][0] != -2)
        channels++;
    for (int i = 0; i < frames; i++) {
        const int S = synth.sampleCounter.load(std::memory_order_relaxed);
        // At frame counter 0 the first row is stepped before any sound, which moves a track from
        // -1 to its entry 0.
        if (S % s.rowLength == 0)
            for (int j = 1; j < channels; j++)
                referenceSequencerStep(j);
        float left = 0.0f, right = 0.0f;
        const int L = s.echoLength;
        for (int j = 1; j < channels; j++) {
            float* E = s.echoBuffers[j];
            // Reads the slot written L-1 frames ago and writes this frame's slot. With L 4 and S
            // 5, it reads E[2] and writes E[1].
            const float r = E[(S + 1) % L];
            E[S % L] = float(double(r) * 0.6);
            float x = r;
            if (!(s.chanPos[j] < 0.0f)) {
                x = r + s.instrumentSamples[j][int(s.chanPos[j])];
                // With echo on, 0.2 of the dry-plus-echo sum replaces the 0.6 decay just written.
                if (s.echoOn[j] != 0)
                    E[S % L] = float(double(x) * 0.2);
                const float p = s.chanPos[j] + s.chanStep[j];
                s.chanPos[j] = p;
                s.chanStep[j] = s.chanStep[j] + s.chanSlide[j];
                // A negative slide can drive the position below 0; either edge silences the
                // channel.
                if (!(p < float(s.instrumentLengths[j])) || p < 0.0f)
                    s.chanPos[j] = -1.0f;
            }
            if (s.filterCoef[j] != 0.0f) {
                const float k = s.filterCoef[j];
                const float oneMinusK = 1.0f - k;
                const float held = s.filterState[j] * k;
                x = std::fmaf(x, oneMinusK, held);
            }
            // The filter state is kept even for a muted channel, so unmuting does not restart it.
            s.filterState[j] = x;
            if (synth.channelMuted[j] != 0)
                continue;
            const float v = x * s.chanVolume[j];
            const float panRight = 1.0f - s.chanPan[j];
            left = std::fmaf(s.chanPan[j], v, left);
            right = std::fmaf(panRight, v, right);
        }
        const float sums[2] = {left, right};
        for (int c = 0; c < 2; c++) {
            const double sum = sums[c];
            // Clamps to [-3, 3] and scales so that 3.0 gives 32766. Bytes are written high first,
            // left then right. For example, -1.0 gives n -10922, which is written as 0xD5 then
            // 0x56.
            const double a = sum - (-3.0) >= 0 ? sum : -3.0;
            const double b = 3.0 - a >= 0 ? a : 3.0;
            const int n = int(b * 10922.0);
            out[4 * i + 2 * c] = uint8_t((n >> 8) & 0xff);
            out[4 * i + 2 * c + 1] = uint8_t(n & 0xff);
        }
        synth.sampleCounter.store(S + 1, std::memory_order_relaxed);
    }
}
