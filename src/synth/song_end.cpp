// Where a song that does not loop ends, for the tools: its last row played and its sound died away.
// SPDX-License-Identifier: MIT
//
// The rows come from the tracks alone. The sound after them cannot: voices ring on, echo lines and
// smoothing filters die away at their own pace. So the song is mixed silently, and the last frame
// that is not silence is the end, once nothing can sound again: every track finished, every voice
// silent, and what is left in the echo lines and filters too small ever to reach one step of the
// output. From then on nothing adds energy: an echo line only gives back 0.6 of what it holds, and
// a filter whose weight lies in 0..1 (1 holds its value) only blends its input with its past, so no sample can exceed
// the largest value held now.
#include "synth.h"

#include <cmath>
#include <cstring>

// The record as parseSong left it, put back after the silent mix (a fixed table, as the record).
static SynthState parsedRecord;

static int64_t patternRows(const int32_t* slots)
{
    int64_t rows = 0;
    for (int k = 0; k < patternSlots && slots[k] != endMarker; k++) {
        rows++;
        if (slots[k] == cmdVol || slots[k] == cmdSld)
            k++;  // the argument is read in the same row
    }
    return rows;
}

// True when no frame from now on can come out as anything but 0 (see the note at the top).
static bool silentForGood(int played)
{
    double bound = 0;
    for (int j = 1; j < played; j++) {
        const float k = synth.filterCoef[j];
        if (!(synth.chanPos[j] < 0.0f) || !(k >= 0.0f && k <= 1.0f))
            return false;
        double held = std::fabs(double(synth.filterState[j]));
        const float* echo = synth.echoBuffers[j];
        for (int32_t i = 0; i < synth.echoLength; i++)
            held = std::fmax(held, std::fabs(double(echo[i])));
        const double pan = std::fmax(std::fabs(double(synth.chanPan[j])), std::fabs(1.0 - synth.chanPan[j]));
        bound += pan * std::fabs(double(synth.chanVolume[j])) * held;
        if (!std::isfinite(bound))
            return false;
    }
    // The margin covers the single-precision roundings of the sums.
    return bound * 1.001 < 1.0 / outputScale;
}

bool findSongEnd(SongEnd& end)
{
    const int played = playedChannels();
    if (sampleCounter.load(std::memory_order_relaxed) != 0)
        return false;
    for (int j = 1; j < played; j++)
        if (synth.trackPos[j] != -1)
            return false;

    end = SongEnd{false, 0, -1, false};
    for (int j = 1; j < played; j++) {
        int64_t rows = 0;
        for (int k = 0; k < trackSlots && synth.tracks[j][k] != endMarker; k++) {
            if (synth.tracks[j][k] == loopMarker) {
                end.loops = true;
                return true;
            }
            rows += patternRows(synth.patterns[synth.tracks[j][k]]);
        }
        if (rows > end.rows)
            end.rows = rows;
    }
    const int64_t rowsEnd = end.rows * synth.rowLength;
    const int64_t cap = rowsEnd + int64_t(songTailCapSeconds) * synth.sampleRate;
    if (cap > INT32_MAX)
        return true;

    parsedRecord = synth;
    uint8_t muted[channelSlots];
    std::memcpy(muted, channelMuted, sizeof muted);
    std::memset(channelMuted, 0, sizeof channelMuted);  // the song's own end, whoever is listening

    uint8_t buffer[deviceBufferBytes];
    int64_t mixed = 0, soundEnd = 0, nextCheck = rowsEnd;
    bool died = false;
    while (mixed < cap && !died) {
        const int32_t frames = int32_t(cap - mixed < deviceBufferFrames ? cap - mixed : deviceBufferFrames);
        mixFrames(buffer, frames);
        for (int32_t i = frames - 1; i >= 0; i--) {
            const uint8_t* frame = buffer + deviceFrameBytes * i;
            if (frame[0] | frame[1] | frame[2] | frame[3]) {
                soundEnd = mixed + i + 1;
                break;
            }
        }
        mixed += frames;
        // A check reads every echo line: once an echo pass is often enough.
        if (mixed >= nextCheck) {
            died = silentForGood(played);
            nextCheck = mixed + synth.echoLength;
        }
    }
    end.capped = !died;
    end.frames = died ? (soundEnd > rowsEnd ? soundEnd : rowsEnd) : cap;

    synth = parsedRecord;
    for (int j = 1; j < played; j++)
        std::memset(synth.echoBuffers[j], 0, sizeof(float) * size_t(synth.echoLength));
    std::memcpy(channelMuted, muted, sizeof muted);
    sampleCounter.store(0, std::memory_order_relaxed);
    return true;
}
