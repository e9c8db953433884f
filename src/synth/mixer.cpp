// The row sequencer and the mixer: the audio thread's real-time core.
// SPDX-License-Identifier: MIT
//
// The sound is made frame by frame, as the reference mixer in the tests does it: at a frame that
// begins a row every channel steps through its track and pattern, then every channel's voice,
// echo, filter, volume and pan are added into two sums, which are clipped and scaled to 16 bits.
// Here the frames between two row ticks are mixed as one run, channel after channel, adding into
// per-frame sums in channel order: every rounding is the same as frame by frame, the divisions
// and remainders become counters, and each channel's state stays in registers. A channel's state
// never depends on another's, so the channels go in groups of mixGroupChannels: the group's
// signals are made first (their filters side by side, where one frame's wait for the last
// overlaps the others'), then added into the sums one channel after another, in channel order.
// Nothing here allocates, locks or calls out.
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
//    and 0.2 rounded to double and then to single, as the reference mixer does. No single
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
#include "sequencer.h"
#include "voices.h"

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

constexpr int runFrames = mixRunFrames;
constexpr float noteStepScale = float(1.0 / basePitch);

int32_t playedChannels(const Synth& s)
{
    int n = 1;
    while (n < channelSlots && s.state.tracks[n][0] != endMarker)
        n++;
    return n;
}

static void sequencerStep(SynthState& st, int j)
{
    const int32_t k = advanceRow(st, j, st.trackPos[j], st.patternPos[j]);
    if (k < 0)
        return;
    const int32_t* pattern = st.patterns[st.tracks[j][st.trackPos[j]]];
    const int32_t ev = pattern[k];
    switch (ev) {
    case 0:
        break;
    case cmdEcho1:
        st.echoOn[j] = 1;
        break;
    case cmdEcho0:
        st.echoOn[j] = 0;
        break;
    case cmdStop:
        st.chanPos[j] = -1.0f;
        break;
    case cmdVol:
        st.chanVolume[j] = float(pattern[k + 1] * 0.01);  // advanceRow has passed the argument
        break;
    case cmdSld:
        st.chanSlide[j] = float(pattern[k + 1] * 0.00001);
        break;
    default:
        st.chanPos[j] = 0.0f;
        st.chanStep[j] = float(ev) * noteStepScale;
        break;
    }
}

// The scratch (MixScratch, in the record): the signal of one channel before volume and pan, frame
// by frame over a run, singles held in doubles, so that the last pass reads them as doubles (see
// the note at the top); the signal times the volume; two pairs of sums: each channel reads one
// pair and writes the other, so that a frame can be added again from the sums before.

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

// Pass 1 for a sounding voice over frames whose echo slots do not wrap: frame i reads read[i] and
// writes write[i]. Returns the frames done: all n, or fewer when the voice fell silent (after the
// last of them). The position's only dependence from frame to frame is its addition: the test that
// silences it leaves the loop rather than feeding a select into the next addition.
template <bool send>
__attribute__((always_inline)) static inline int soundingFrames(const float* read, float* write, const float* samples,
                                                                float sampleEnd, float slide, float& pos, float& step,
                                                                int n, double* out)
{
    float at = pos, by = step;
    for (int i = 0; i < n; i++) {
        const float r = read[i];
        const float x = r + samples[int(at)];
        write[i] = send ? float(x * 0.2) : float(r * 0.6);
        out[i] = x;
        const float p = at + by;
        by = by + slide;
        if (!(p < sampleEnd && p >= 0.0f)) {  // not below the end, below 0, or not a number
            pos = -1.0f;
            step = by;
            return i + 1;
        }
        at = p;
    }
    pos = at;
    step = by;
    return n;
}

// Pass 1 for a voice sounding at the run's start: echo line, voice, send, position and slide; once
// the voice falls silent, the rest of the run as echoReturn.
__attribute__((always_inline)) static inline void voiceSignal(SynthState& st, int j, int slot, int frames,
                                                              double* signal)
{
    float* const echo = st.echoBuffers[j];
    const float* const samples = st.instrumentSamples[j];
    const int echoLength = st.echoLength;
    const float sampleEnd = float(st.instrumentLengths[j]);
    const float slide = st.chanSlide[j];
    const bool echoSend = st.echoOn[j] != 0;
    float pos = st.chanPos[j], step = st.chanStep[j];

    int done = 0;
    while (done < frames && !(pos < 0.0f)) {
        const bool wraps = slot + 1 == echoLength;  // this frame reads the line's start
        const float* const read = wraps ? echo : echo + slot + 1;
        const int n = wraps ? 1 : frames - done < echoLength - 1 - slot ? frames - done : echoLength - 1 - slot;
        const int k = echoSend ? soundingFrames<true>(read, echo + slot, samples, sampleEnd, slide, pos, step, n,
                                                      signal + done)
                               : soundingFrames<false>(read, echo + slot, samples, sampleEnd, slide, pos, step, n,
                                                       signal + done);
        done += k;
        slot = slot + k == echoLength ? 0 : slot + k;
    }
    if (done < frames)
        echoReturn(echo, echoLength, slot, frames - done, signal + done);
    st.chanPos[j] = pos;
    st.chanStep[j] = step;
}

// Pass 2: the smoothing filter over the signals of `n` channels, in place. Each frame's filter
// waits for the one before it (a multiply, then a fused add; far longer on the double route), so
// the channels go side by side, frame by frame, and their independent chains overlap.
template <int n>
__attribute__((always_inline)) static inline void smooth(SynthState& st, const int* js, double* const* signals,
                                                         int frames)
{
    float coef[n], keep[n], state[n];
    double coefWide[n], keepWide[n];
    double* signal[n];
    for (int c = 0; c < n; c++) {
        coef[c] = st.filterCoef[js[c]];
        keep[c] = 1.0f - coef[c];
        coefWide[c] = coef[c];
        keepWide[c] = keep[c];
        state[c] = st.filterState[js[c]];
        signal[c] = signals[c];
    }
    for (int i = 0; i < frames; i++) {
        for (int c = 0; c < n; c++) {
            const float x = float(signal[c][i]);
            float y;
            if (!nearSubnormal(x) && !nearSubnormal(state[c])) {
                y = std::fma(x, keep[c], state[c] * coef[c]);
            } else {
                const double held = float(opaque(state[c]) * coefWide[c]);
                y = fusedExactly(opaque(x), keepWide[c], held);
            }
            state[c] = y;
            signal[c][i] = y;
        }
    }
    for (int c = 0; c < n; c++)
        st.filterState[js[c]] = state[c];
}

// Pass 3: volume and pan, added into the sums, the signal times the volume left in `v`. Returns
// nonzero when the run must be added again one frame at a time (addToSumsExactly; see the note at
// the top).
__attribute__((always_inline)) static inline int addToSums(const SynthState& st, int j, int frames,
                                                           const double* signal, float* v, const float* leftIn,
                                                           const float* rightIn, float* leftOut, float* rightOut)
{
    const float pan = st.chanPan[j], panRight = 1.0f - pan;
    const double volume = st.chanVolume[j];
    int nearSubnormalSeen = 0;
    for (int i = 0; i < frames; i++) {
        v[i] = float(signal[i] * volume);  // rounded once: the product of two singles is exact in double
        nearSubnormalSeen |=
            int(nearSubnormal(v[i])) | int(nearSubnormal(leftIn[i])) | int(nearSubnormal(rightIn[i]));
    }
    if (!nearSubnormalSeen) {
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
        leftOut[i] = fusedFlaggingHalfway(panWide, v[i], leftIn[i], redo);
        rightOut[i] = fusedFlaggingHalfway(panRightWide, v[i], rightIn[i], redo);
    }
    return redo;
}

// Pass 3 again where addToSums could not vouch for some frame, from the `v` it left.
static void addToSumsExactly(const SynthState& st, int j, int frames, const float* v, const float* leftIn,
                             const float* rightIn, float* leftOut, float* rightOut)
{
    const double pan = st.chanPan[j], panRight = 1.0f - st.chanPan[j];
    for (int i = 0; i < frames; i++) {
        leftOut[i] = fusedExactly(pan, v[i], leftIn[i]);
        rightOut[i] = fusedExactly(panRight, v[i], rightIn[i]);
    }
}

// The channel's loudest side over the first `frames` of the run, alone: its sum from zero is pan * v
// (or (1 - pan) * v) rounded to single. Rounding keeps the order, so the largest |v| is enough; as
// bit patterns, magnitudes order as integers (infinity above every number, NaN above that), which
// the compiler turns into vector maxima.
static void measureChannel(const SynthState& st, int j, int frames, const float* v, double& peak)
{
    uint32_t most = 0;
    for (int i = 0; i < frames; i++) {
        uint32_t bits;
        std::memcpy(&bits, v + i, sizeof bits);
        bits &= 0x7fffffffu;
        most = most > bits ? most : bits;
    }
    float largest;
    std::memcpy(&largest, &most, sizeof largest);
    const double pan = std::fabs(double(st.chanPan[j])), panRight = std::fabs(double(1.0f - st.chanPan[j]));
    double x = double(float((pan > panRight ? pan : panRight) * largest));
    x = x < 4.0 ? x : 4.0;  // infinite or not a number: clipped
    peak = peak > x ? peak : x;
}

// A sum clipped to +-mixClip (one that is not a number to -mixClip), scaled and truncated. The
// clip is chosen on the single's bits, without a branch or a floating-point comparison, so that
// the output loop vectorises; `clipBits` holds float(mixClip). Every single gives the same sample
// as clipping in double precision (s + 3 >= 0 ? s : -3, then 3 - a >= 0 ? a : 3).
__attribute__((always_inline)) static inline int16_t outputSample(float sum, uint32_t clipBits)
{
    uint32_t bits;
    std::memcpy(&bits, &sum, sizeof bits);
    const uint32_t size = bits & 0x7fffffffu;
    const uint32_t negative = uint32_t(bits != size) | uint32_t(size > 0x7f800000u);  // not a number too
    const uint32_t within = 0u - uint32_t(size <= clipBits);
    const uint32_t kept = (bits & within) | ((clipBits | negative << 31) & ~within);
    float clipped;
    std::memcpy(&clipped, &kept, sizeof clipped);
    return int16_t(int32_t(double(clipped) * mixSampleScale));  // exact product, truncated
}

// A frame's four bytes (left then right, each most significant byte first) as the word that
// holds them in memory, so that the output loop stores whole frames and vectorises.
__attribute__((always_inline)) static inline uint32_t frameWord(int16_t left, int16_t right)
{
    const uint32_t l = uint16_t(left), r = uint16_t(right);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return (l >> 8) | (l & 0xffu) << 8 | (r >> 8) << 16 | (r & 0xffu) << 24;
#else
    return l << 16 | r;
#endif
}

// The mix of `frames` frames into `out`; with `out` null, only the channels whose bit is set in
// `only` are stepped and rendered (each exactly as in a full mix: a channel's state never depends
// on another's or on the sums), the others left as they are, and nothing is summed or measured.
__attribute__((always_inline)) static inline void mixRuns(Synth& s, uint8_t* out, int32_t frames, uint32_t only)
{
    if (frames <= 0)
        return;
    SynthState& st = s.state;
    MixScratch& scratch = s.scratch;
    const int channels = playedChannels(s);
    const int rowLength = st.rowLength, echoLength = st.echoLength;
    const bool playable = channels > 1 && rowLength > 0 && echoLength > 0;
    int32_t counter = s.sampleCounter.load(std::memory_order_relaxed);

    for (int done = 0; done < frames;) {
        int run = frames - done < runFrames ? frames - done : runFrames;
        float(*in)[runFrames] = scratch.sumPairs[0];
        float(*sum)[runFrames] = scratch.sumPairs[1];
        if (playable) {
            const int phase = counter % rowLength;
            if (phase == 0)
                for (int j = 1; j < channels; j++)
                    if (out || (only >> j & 1))
                        sequencerStep(st, j);
            if (run > rowLength - phase)
                run = rowLength - phase;
            if (run > INT32_MAX - counter)  // the counter wraps to 0 after 13.5 hours
                run = INT32_MAX - counter + 1;
        }
        if (out) {
            std::memset(in[0], 0, sizeof(float) * size_t(run));
            std::memset(in[1], 0, sizeof(float) * size_t(run));
        }
        if (playable) {
            const int slot = counter % echoLength;
            // Channels go in groups: passes 1 and 2 for the group (its filters side by side),
            // then pass 3 for each in channel order, as the sums need.
            for (int next = 1; next < channels;) {
                int group[mixGroupChannels], filtered[mixGroupChannels];
                double* groupSignals[mixGroupChannels];
                int members = 0, filters = 0;
                for (; next < channels && members < mixGroupChannels; next++) {
                    const int j = next;
                    if (!out && !(only >> j & 1))
                        continue;
                    double* const signal = scratch.channelSignal[members];
                    // A voice silent at the run's start stays silent: notes come only at row ticks.
                    if (st.chanPos[j] < 0.0f)
                        echoReturn(st.echoBuffers[j], echoLength, slot, run, signal);
                    else
                        voiceSignal(st, j, slot, run, signal);
                    if (st.filterCoef[j] != 0.0f) {
                        filtered[filters] = j;
                        groupSignals[filters++] = signal;
                    } else {
                        st.filterState[j] = float(signal[run - 1]);
                    }
                    group[members++] = j;
                }
                switch (filters) {
                case 1:
                    smooth<1>(st, filtered, groupSignals, run);
                    break;
                case 2:
                    smooth<2>(st, filtered, groupSignals, run);
                    break;
                case 3:
                    smooth<3>(st, filtered, groupSignals, run);
                    break;
                case 4:
                    smooth<4>(st, filtered, groupSignals, run);
                    break;
                }
                for (int m = 0; out && m < members; m++) {
                    const int j = group[m];
                    if (s.channelMuted[j] != 0)
                        continue;
                    const double* const signal = scratch.channelSignal[m];
                    float* const v = scratch.channelLevel;
                    if (addToSums(st, j, run, signal, v, in[0], in[1], sum[0], sum[1]))
                        addToSumsExactly(st, j, run, v, in[0], in[1], sum[0], sum[1]);
                    if (s.channelPeaks && s.channelPeaks->framesLeft > 0)
                        measureChannel(st, j,
                                       int(run < s.channelPeaks->framesLeft ? run : s.channelPeaks->framesLeft), v,
                                       s.channelPeaks->peak[j]);
                    float(*const t)[runFrames] = in;
                    in = sum;
                    sum = t;
                }
            }
        }
        if (out) {
            const float clip = float(mixClip);
            uint32_t clipBits;
            std::memcpy(&clipBits, &clip, sizeof clipBits);
            uint8_t* const frames = out + 4 * done;
            for (int i = 0; i < run; i++) {
                const uint32_t word =
                    frameWord(outputSample(in[0][i], clipBits), outputSample(in[1][i], clipBits));
                std::memcpy(frames + 4 * i, &word, sizeof word);
            }
        }
        if (out && s.channelPeaks && s.channelPeaks->framesLeft > 0)
            s.channelPeaks->framesLeft -= run < s.channelPeaks->framesLeft ? run : s.channelPeaks->framesLeft;
        counter = run > INT32_MAX - counter ? 0 : counter + run;
        done += run;
        s.sampleCounter.store(counter, std::memory_order_relaxed);
    }
}

KU_MIXER_CLONES
void mixFrames(Synth& s, uint8_t* out, int32_t frames)
{
    mixRuns(s, out, frames, 0);
}

KU_MIXER_CLONES
void advanceChannels(Synth& s, uint32_t channels, int32_t frames)
{
    mixRuns(s, nullptr, frames, channels);
}

void mixFrames(uint8_t* out, int32_t frames)
{
    mixFrames(synth, out, frames);
}

void copyMixState(Synth& to, const Synth& from)
{
    SynthState& t = to.state;
    const SynthState& f = from.state;
    copyVoices(t, f);
    for (int j = 0; j < channelSlots; j++)
        if (t.echoBuffers[j] && f.echoBuffers[j])
            std::memcpy(t.echoBuffers[j], f.echoBuffers[j], sizeof(float) * size_t(t.echoLength));
    to.sampleCounter.store(from.sampleCounter.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void copyChannelState(Synth& to, const Synth& from, uint32_t channels)
{
    SynthState& t = to.state;
    const SynthState& f = from.state;
    for (int j = 0; j < channelSlots; j++) {
        if (!(channels >> j & 1))
            continue;
        copyVoice(t, f, j);
        if (t.echoBuffers[j] && f.echoBuffers[j])
            std::memcpy(t.echoBuffers[j], f.echoBuffers[j], sizeof(float) * size_t(t.echoLength));
    }
}
