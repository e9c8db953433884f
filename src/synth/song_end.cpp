// Where a song that does not loop ends, for the tools: its last row played and its sound died away.
// SPDX-License-Identifier: MIT
//
// The rows come from the tracks alone. The sound after them cannot: voices ring on, echo lines and
// smoothing filters die away at their own pace. So the song is mixed (silently here, or by a tool
// as it writes, through the same watch), and the last frame that is not silence is the end, once
// nothing can sound again: every track finished, every voice silent, and what is left in the echo
// lines and filters too small ever to reach one step of the output. From then on nothing adds
// energy: an echo line only gives back 0.6 of what it holds, and a filter whose weight lies in 0..1
// (1 holds its value) only blends its input with its past, so no sample can exceed the largest
// value held now.
#include "synth.h"
#include "voices.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// What mixing changes in a record besides its echo lines (copyVoices), kept to put
// the record back as parseSong left it.
struct ParsedVoices {
    float chanPos[channelSlots], chanStep[channelSlots], filterState[channelSlots], chanVolume[channelSlots],
        chanSlide[channelSlots];
    int32_t trackPos[channelSlots], patternPos[channelSlots];
    int8_t echoOn[channelSlots];
};

int64_t patternRows(const int32_t* slots)
{
    int64_t rows = 0;
    for (int k = 0; k < patternSlots && slots[k] != endMarker; k += rowSlots(slots[k]))
        rows++;
    return rows;
}

int64_t trackRows(const SynthState& st, int track, bool& loops)
{
    const int32_t* entries = st.tracks[track];
    int64_t rows = 0;
    loops = false;
    for (int k = 0; k < trackSlots && entries[k] != endMarker; k++) {
        if (entries[k] == loopMarker) {
            loops = true;
            break;
        }
        rows += patternRows(st.patterns[entries[k]]);
    }
    return rows;
}

bool soundDiedAway(const Synth& s)
{
    const SynthState& st = s.state;
    const int played = playedChannels(s);
    double bound = 0;
    for (int j = 1; j < played; j++) {
        const float k = st.filterCoef[j];
        if (!(st.chanPos[j] < 0.0f) || !(k >= 0.0f && k <= 1.0f))
            return false;
        double held = std::fabs(double(st.filterState[j]));
        const float* echo = st.echoBuffers[j];
        for (int32_t i = 0; i < st.echoLength; i++)
            held = std::fmax(held, std::fabs(double(echo[i])));
        const double pan = std::fmax(std::fabs(double(st.chanPan[j])), std::fabs(1.0 - st.chanPan[j]));
        bound += pan * std::fabs(double(st.chanVolume[j])) * held;
        if (!std::isfinite(bound))
            return false;
    }
    // The margin covers the single-precision roundings of the sums.
    return bound * 1.001 < 1.0 / mixSampleScale;
}

int64_t songRows(const Synth& s)
{
    int64_t rows = 0;
    for (int j = 1; j < playedChannels(s); j++) {
        bool loops = false;
        rows = std::max(rows, trackRows(s.state, j, loops));
        if (loops)
            return -1;
    }
    return rows;
}

bool startSongEndWatch(const Synth& s, int64_t frame, SongEndWatch& w)
{
    const SynthState& st = s.state;
    const int64_t rows = songRows(s);
    if (rows < 0)
        return false;
    w.rowsEnd = rows * st.rowLength;
    w.cap = w.rowsEnd + int64_t(songTailCapSeconds) * st.sampleRate;
    if (w.cap > INT32_MAX || frame < 0 || frame > w.rowsEnd)
        return false;
    w.frame = frame;
    w.soundEnd = 0;
    w.nextCheck = w.rowsEnd;
    w.end = -1;
    w.capped = false;
    watchSongEnd(w, s, nullptr, 0);  // a watch that starts where the rows end asks at once
    return true;
}

int32_t songEndRun(const SongEndWatch& w, int32_t wanted)
{
    if (w.end >= 0)
        return wanted;
    const int64_t room = std::min(w.nextCheck, w.cap) - w.frame;
    return int32_t(std::min<int64_t>(wanted, room));
}

bool watchSongEnd(SongEndWatch& w, const Synth& s, const uint8_t* out, int32_t frames)
{
    if (w.end >= 0)
        return true;
    for (int32_t i = frames - 1; out && i >= 0; i--) {
        const uint8_t* frame = out + deviceFrameBytes * i;
        if (frame[0] | frame[1] | frame[2] | frame[3]) {
            w.soundEnd = w.frame + i + 1;
            break;
        }
    }
    w.frame += frames;
    // Asked at fixed frames, whatever runs the caller mixes in: the end never depends on them.
    // A check reads every echo line: once an echo pass is often enough.
    if (w.frame == w.nextCheck) {
        if (soundDiedAway(s)) {
            w.end = std::max(w.soundEnd, w.rowsEnd);
            return true;
        }
        w.nextCheck = w.frame + s.state.echoLength;
    }
    if (w.frame >= w.cap) {
        w.end = w.cap;
        w.capped = true;
    }
    return w.end >= 0;
}

bool findSongEnd(Synth& s, SongEnd& end)
{
    SynthState& st = s.state;
    const int played = playedChannels(s);
    if (s.sampleCounter.load(std::memory_order_relaxed) != 0)
        return false;
    for (int j = 1; j < played; j++)
        if (st.trackPos[j] != -1)
            return false;

    end = SongEnd{false, songRows(s), -1, false};
    if (end.rows < 0) {
        end = SongEnd{true, 0, -1, false};
        return true;
    }
    SongEndWatch watch;
    if (!startSongEndWatch(s, 0, watch))
        return true;

    ParsedVoices parsed;
    copyVoices(parsed, st);
    uint8_t muted[channelSlots];
    std::memcpy(muted, s.channelMuted, sizeof muted);
    std::memset(s.channelMuted, 0, sizeof s.channelMuted);  // the song's own end, whoever is listening

    uint8_t buffer[deviceBufferBytes];
    while (watch.end < 0) {
        const int32_t frames = songEndRun(watch, deviceBufferFrames);
        mixFrames(s, buffer, frames);
        watchSongEnd(watch, s, buffer, frames);
    }
    end.capped = watch.capped;
    end.frames = watch.end;

    copyVoices(st, parsed);
    for (int j = 1; j < played; j++)
        std::memset(st.echoBuffers[j], 0, sizeof(float) * size_t(st.echoLength));
    std::memcpy(s.channelMuted, muted, sizeof muted);
    s.sampleCounter.store(0, std::memory_order_relaxed);
    return true;
}
