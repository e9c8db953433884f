// The row sequencer and the mixer: the audio thread's real-time core.
// SPDX-License-Identifier: MIT
//
// The sound is made frame by frame, as the reference mixer in the tests does it: at a frame that
// begins a row every channel steps through its track and pattern, then every channel's voice,
// echo, filter, volume and pan are added into two sums, which are clipped and scaled to 16 bits.
// Here the frames between two row ticks are mixed as one run, channel after channel, adding into
// per-frame sums in channel order: every rounding is the same as frame by frame, the divisions
// and remainders become counters, and each channel's state stays in registers. Nothing here
// allocates, locks or calls out.
//
// SUBNORMAL FLOATS. Echo tails and filters ring down into the subnormal singles (an echo line
// never quite reaches zero: 0.6 x 2^-149 rounds back to 2^-149), and on Intel processors a single
// multiplication or fused multiply-add that reads or makes a subnormal costs a microcode assist
// of a hundred cycles or more. Additions, comparisons and conversions between single and double
// take none, and in double precision these magnitudes are normal. So each channel is mixed in
// three passes over the run, and the steps that could meet a subnormal are done in double
// precision with exactly the reference mixer's roundings:
//
// 1. Echo line, voice and send: single additions, and products with the double constants 0.6
//    and 0.2 formed in double and rounded once to single, as the reference mixer does. No single
//    multiplication.
// 2. The filter, x*(1 - k) + (state*k): while x and the state are zero or at least 2^-110 in
//    size the processor's own single operations run; otherwise state*k is formed in double, where
//    the product of two singles is exact, and rounded once to single, and the fused step as in 3.
// 3. Volume and pan into the sums: x*volume formed exactly in double and rounded once to single.
//    While every v and sum of the run is zero or at least 2^-110 in size, the processor's fused
//    operation adds them; otherwise each a*b + c is formed as a*b (exact in double) + c, rounded
//    to double and then to single. Two roundings give the result of one unless the first lands
//    exactly halfway between two singles; that is detected exactly, and such a run is added again
//    one frame at a time, where a halfway sum is settled by the sign of its exact rounding error
//    (two-sum) and a sum that is not finite by the single fused operation itself.
// The size tests choose only the route, never the result: the processor's own operations are
// those of the reference mixer, and the double route gives the same bits (single_steps.h holds
// the helpers and the argument, and their tests hold them against the processor's single
// operations). A near-cancellation on the processor's route can still make a subnormal and cost
// one assist; that is rare.
// The compiler must not narrow a double product of two widened singles back into a single
// multiplication: the operands come from memory or pass through `opaque`.
#include "synth.h"
#include "single_steps.h"

#include <cmath>
#include <cstring>

// The CPU's fused multiply-add where it has one (same results, no library call). Not under the
// sanitizers: an ifunc resolver runs before their runtime is up.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__) && \
    !defined(__SANITIZE_ADDRESS__)
#define KU_MIXER_CLONES __attribute__((target_clones("default", "arch=x86-64-v3")))
#else
#define KU_MIXER_CLONES
#endif

constexpr int runFrames = 1024;  // longest run mixed into the sums at once
constexpr float noteStepScale = float(1.0 / basePitch);

uint8_t channelMuted[channelSlots];

int32_t playedChannels()
{
    int n = 1;
    while (n < channelSlots && synth.tracks[n][0] != endMarker)
        n++;
    return n;
}

static void sequencerStep(int j)
{
    int32_t& trackPos = synth.trackPos[j];
    int32_t& patternPos = synth.patternPos[j];
    if (trackPos == -2)
        return;
    patternPos++;
    if (trackPos == -1 || synth.patterns[synth.tracks[j][trackPos]][patternPos] == endMarker) {
        trackPos++;
        if (synth.tracks[j][trackPos] == loopMarker)
            trackPos = 0;
        if (synth.tracks[j][trackPos] == endMarker)
            trackPos = -2;
        patternPos = 0;
    }
    if (trackPos == -2)
        return;
    const int32_t* pattern = synth.patterns[synth.tracks[j][trackPos]];
    const int32_t ev = pattern[patternPos];
    switch (ev) {
    case 0:
        break;
    case cmdEcho1:
        synth.echoOn[j] = 1;
        break;
    case cmdEcho0:
        synth.echoOn[j] = 0;
        break;
    case cmdStop:
        synth.chanPos[j] = -1.0f;
        break;
    case cmdVol:
        synth.chanVolume[j] = float(pattern[++patternPos] * 0.01);
        break;
    case cmdSld:
        synth.chanSlide[j] = float(pattern[++patternPos] * 0.00001);
        break;
    default:
        synth.chanPos[j] = 0.0f;
        synth.chanStep[j] = float(ev) * noteStepScale;
        break;
    }
}

// Scratch of the audio thread (mixFrames is never entered twice at once). The signal of one
// channel before volume and pan, frame by frame over a run: singles held in doubles, so that the
// last pass reads them as doubles (see the note at the top). Two pairs of sums: each channel
// reads one pair and writes the other, so that a frame can be added again from the sums before.
static double channelSignal[runFrames];
static float channelLevel[runFrames];  // the signal times the volume
static float sumPairs[2][2][runFrames];

// Pass 1 for a silent voice: the echo line dies away and its return is the signal.
__attribute__((always_inline)) static inline void echoReturn(float* echo, int echoLength, int slot, int frames,
                                                             double* signal)
{
    for (int done = 0; done < frames;) {
        if (slot + 1 == echoLength) {  // the read wraps to the line's start
            const float r = echo[0];
            echo[slot] = float(r * 0.6);
            signal[done++] = r;
            slot = 0;
            continue;
        }
        const int n = frames - done < echoLength - 1 - slot ? frames - done : echoLength - 1 - slot;
        float* const line = echo + slot;
        double* const out = signal + done;
        for (int i = 0; i < n; i++) {
            const float r = line[i + 1];
            line[i] = float(r * 0.6);
            out[i] = r;
        }
        done += n;
        slot += n;
    }
}

// Pass 1 for a sounding voice: echo line, voice, send, position and slide.
__attribute__((always_inline)) static inline void voiceSignal(int j, int slot, int frames, double* signal)
{
    float* const echo = synth.echoBuffers[j];
    const float* const samples = synth.instrumentSamples[j];
    const int echoLength = synth.echoLength;
    const float sampleEnd = float(synth.instrumentLengths[j]);
    const float slide = synth.chanSlide[j];
    const bool echoSend = synth.echoOn[j] != 0;
    float pos = synth.chanPos[j], step = synth.chanStep[j];

    for (int i = 0; i < frames; i++) {
        const int next = slot + 1 == echoLength ? 0 : slot + 1;
        const float r = echo[next];
        echo[slot] = float(r * 0.6);
        float x = r;
        if (!(pos < 0.0f)) {
            x = r + samples[int(pos)];
            if (echoSend)
                echo[slot] = float(x * 0.2);
            const float p = pos + step;
            pos = p;
            step = step + slide;
            if (!(p < sampleEnd) || p < 0.0f)
                pos = -1.0f;
        }
        signal[i] = x;
        slot = next;
    }
    synth.chanPos[j] = pos;
    synth.chanStep[j] = step;
}

// Pass 2: the smoothing filter over the signal, in place.
__attribute__((always_inline)) static inline void smooth(int j, int frames, double* signal)
{
    const float coef = synth.filterCoef[j], keep = 1.0f - coef;
    const double coefWide = coef, keepWide = keep;
    float state = synth.filterState[j];
    for (int i = 0; i < frames; i++) {
        const float x = float(signal[i]);
        float y;
        if (!nearSubnormal(x) && !nearSubnormal(state)) {
            y = std::fma(x, keep, state * coef);
        } else {
            const double held = float(opaque(state) * coefWide);
            y = fusedExactly(opaque(x), keepWide, held);
        }
        state = y;
        signal[i] = y;
    }
    synth.filterState[j] = state;
}

// Pass 3: volume and pan, added into the sums. Returns nonzero when the run must be added again
// one frame at a time (addToSumsExactly; see the note at the top).
__attribute__((always_inline)) static inline int addToSums(int j, int frames, const double* signal,
                                                           const float* leftIn, const float* rightIn,
                                                           float* leftOut, float* rightOut)
{
    const float pan = synth.chanPan[j], panRight = 1.0f - pan;
    const double volume = synth.chanVolume[j];
    float* const v = channelLevel;
    int small = 0;
    for (int i = 0; i < frames; i++) {
        v[i] = float(signal[i] * volume);  // rounded once: the product of two singles is exact in double
        small |= int(nearSubnormal(v[i])) | int(nearSubnormal(leftIn[i])) | int(nearSubnormal(rightIn[i]));
    }
    if (!small) {
        // With v and both sums zero or at least 2^-110 in size and pan a percentage, a*b + c can
        // come out subnormal only by a near-cancellation: rare, and it costs time, never a bit.
        for (int i = 0; i < frames; i++) {
            leftOut[i] = std::fma(pan, v[i], leftIn[i]);
            rightOut[i] = std::fma(panRight, v[i], rightIn[i]);
        }
        return 0;
    }
    const double panWide = pan, panRightWide = panRight;
    int redo = 0;
    for (int i = 0; i < frames; i++) {
        leftOut[i] = fusedInDouble(panWide, v[i], leftIn[i], redo);
        rightOut[i] = fusedInDouble(panRightWide, v[i], rightIn[i], redo);
    }
    return redo;
}

// Pass 3 again where addToSums could not vouch for some frame.
static void addToSumsExactly(int j, int frames, const float* leftIn, const float* rightIn, float* leftOut,
                             float* rightOut)
{
    const double pan = synth.chanPan[j], panRight = 1.0f - synth.chanPan[j];
    for (int i = 0; i < frames; i++) {
        leftOut[i] = fusedExactly(pan, channelLevel[i], leftIn[i]);
        rightOut[i] = fusedExactly(panRight, channelLevel[i], rightIn[i]);
    }
}

__attribute__((always_inline)) static inline int16_t outputSample(float sum)
{
    const double s = sum;
    const double a = s - (-outputClip) >= 0 ? s : -outputClip;  // a sum that is not a number becomes -3
    const double b = outputClip - a >= 0 ? a : outputClip;
    return int16_t(b * outputScale);
}

KU_MIXER_CLONES
void mixFrames(uint8_t* out, int32_t frames)
{
    if (frames <= 0)
        return;
    const int channels = playedChannels();
    const int rowLength = synth.rowLength, echoLength = synth.echoLength;
    const bool playable = channels > 1 && rowLength > 0 && echoLength > 0;
    int32_t counter = sampleCounter.load(std::memory_order_relaxed);

    for (int done = 0; done < frames;) {
        int run = frames - done < runFrames ? frames - done : runFrames;
        float(*in)[runFrames] = sumPairs[0];
        float(*sum)[runFrames] = sumPairs[1];
        if (playable) {
            const int phase = counter % rowLength;
            if (phase == 0)
                for (int j = 1; j < channels; j++)
                    sequencerStep(j);
            if (run > rowLength - phase)
                run = rowLength - phase;
            if (run > INT32_MAX - counter)  // the counter wraps to 0 after 13.5 hours
                run = INT32_MAX - counter + 1;
        }
        std::memset(in[0], 0, sizeof(float) * size_t(run));
        std::memset(in[1], 0, sizeof(float) * size_t(run));
        if (playable) {
            const int slot = counter % echoLength;
            for (int j = 1; j < channels; j++) {
                // A voice silent at the run's start stays silent: notes come only at row ticks.
                if (synth.chanPos[j] < 0.0f)
                    echoReturn(synth.echoBuffers[j], echoLength, slot, run, channelSignal);
                else
                    voiceSignal(j, slot, run, channelSignal);
                if (synth.filterCoef[j] != 0.0f)
                    smooth(j, run, channelSignal);
                else
                    synth.filterState[j] = float(channelSignal[run - 1]);
                if (channelMuted[j] != 0)
                    continue;
                if (addToSums(j, run, channelSignal, in[0], in[1], sum[0], sum[1]))
                    addToSumsExactly(j, run, in[0], in[1], sum[0], sum[1]);
                float(*const t)[runFrames] = in;
                in = sum;
                sum = t;
            }
        }
        for (int i = 0; i < run; i++) {
            const int16_t l = outputSample(in[0][i]), r = outputSample(in[1][i]);
            uint8_t* frame = out + 4 * (done + i);
            frame[0] = uint8_t(uint16_t(l) >> 8), frame[1] = uint8_t(l);
            frame[2] = uint8_t(uint16_t(r) >> 8), frame[3] = uint8_t(r);
        }
        counter = run > INT32_MAX - counter ? 0 : counter + run;
        done += run;
        sampleCounter.store(counter, std::memory_order_relaxed);
    }
}
