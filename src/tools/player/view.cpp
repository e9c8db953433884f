// The player's view: what the screen or the status line shows, made from the latest snapshot.
// SPDX-License-Identifier: MIT
#include "player.h"

#include "tracklist.h"

#include <algorithm>
#include <cmath>

// Builds what the screen or the status line shows from the latest snapshot and the player's own
// settings. Reading it zeroes peakSinceView, so each view's peak covers only the time since the
// previous call. Per-track rows appear only when the snapshot carries both a record and a row map.
ScreenView Player::view()
{
    ScreenView v;
    v.songName = options.songPath;
    // A jump asked for shows where it goes until the device plays its landing (paused, that waits).
    v.row = jumpTarget >= 0 ? jumpTarget : playingRow();
    // While a jump waits, the time is row times row length over the rate: with 5880-frame rows at
    // 44100 frames per second, row 30 shows 4.0 s.
    v.seconds = double(jumpTarget >= 0 ? int64_t(jumpTarget) * rowLength() : snap.heard.frame) / deviceRate;
    v.paused = paused(*controller);
    v.watching = options.watch;
    v.loopStart = loopStart;
    v.loopEnd = loopEnd;
    v.peak = double(peakSinceView) / maxSampleMagnitude;
    peakSinceView = 0;
    v.clipped = snap.clipped;
    const double bufferNanos = 1e9 * deviceBufferFrames / deviceRate;
    // A mean share of a buffer's duration; before any buffer is mixed it stays 0 instead of
    // dividing by zero.
    v.mixMean = snap.mixBuffers > 0 ? double(snap.mixNanos) / double(snap.mixBuffers) / bufferNanos : 0;
    v.mixMax = double(snap.mixMaxNanos) / bufferNanos;
    v.messages = messages;
    v.messageScroll = messageScroll;
    v.prompt = prompt();
    v.tracker = tracker;
    const uint32_t silenced = silencedTracks(muted, solo);
    if (snap.record && snap.rows) {
        const SynthState& r = snap.record->state;
        v.record = &r;  // the controller's own copy of the heard version's song
        v.rows = snap.rows.get();
        v.playedTracks = playedTracks();
        for (int j = 1; j <= v.playedTracks; j++) {
            TrackView t{j, -1, 0, 0, 0.0f, (silenced >> j & 1) != 0};
            const int32_t tp = snap.status.trackPos[j];
            const int32_t pp = snap.status.patternPos[j];
            // A position outside the track or pattern tables leaves the track at pattern -1, shown
            // as not playing.
            if (tp >= 0 && tp < trackSlots && pp >= 0 && pp < patternSlots) {
                t.pattern = r.tracks[j][tp];
                if (t.pattern < 0 || t.pattern >= patternCount)
                    t.pattern = 0;
                t.patternRows = patternRowCount(*v.rows, t.pattern);
                t.patternRow = std::max(0, slotRow(*v.rows, t.pattern, pp));
            }
            const float pos = snap.status.chanPos[j];
            // A negative position or an absent sample leaves the level at 0.
            if (pos >= 0 && r.instrumentSamples[j]) {
                float peak = 0;
                // At most 2048 samples from the voice's position, stopping at the instrument's
                // end.
                for (int32_t i = int32_t(pos); i < r.instrumentLengths[j] && i < int32_t(pos) + 2048; i++)
                    peak = std::max(peak, std::fabs(r.instrumentSamples[j][i]));
                t.level = peak * std::fabs(snap.status.chanVolume[j]);
            }
            v.tracks.push_back(t);
        }
    }
    return v;
}
