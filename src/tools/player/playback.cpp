// The player's audio callback: states taken over at row boundaries, the loop, mute, meters.
// SPDX-License-Identifier: MIT
#include "playback.h"

#include <chrono>
#include <cstring>

// Shared between the audio callback and the main thread. Each field is an atomic, and the paired
// acquire and release operations carry states and serials between the two threads.
Playback playback;

namespace {

// Null until the main thread hands over a first state through playback.jump. Until then every
// buffer stays silent.
MusicState* live;  // the callback's own: the state whose record is played
MusicState* loop;  // the loop's start, never played itself

// The callback is the only writer of the retired ring and takeRetired the only reader. The
// unsigned counters may wrap, and their difference still counts the unread slots.
void retire(MusicState* state)
{
    if (!state)
        return;
    const uint32_t at = playback.retiredWritten.load(std::memory_order_relaxed);
    // The acquire pairs with takeRetired's release, so a slot is overwritten only after the main
    // thread has read it.
    if (at - playback.retiredRead.load(std::memory_order_acquire) >= retiredSlots)
        return;  // the main thread has stopped taking them: keeping it is all that is left
    playback.retired[at % retiredSlots].store(state, std::memory_order_relaxed);
    // The release makes the slot's store visible before the new count.
    playback.retiredWritten.store(at + 1, std::memory_order_release);
}

void adopt(MusicState* state)
{
    retire(live);
    live = state;
    // The serial tells the main thread which state is now playing.
    playback.liveSerial.store(state->serial, std::memory_order_release);
}

// A follow state was made for the rows ahead as they were; once the position moves otherwise it
// would take over at the wrong place, so it goes back and the main thread makes another.
void refuseFollow()
{
    MusicState* pending = playback.follow.load(std::memory_order_acquire);
    if (!pending)
        return;
    // The serial is published before the state is retired, so the main thread knows which follow
    // state to make again.
    playback.refusedFollow.store(pending->serial, std::memory_order_release);
    retire(pending);
    playback.follow.store(nullptr, std::memory_order_release);
}

// Back to the loop's start, in the record being played (the two are of one song version).
void returnToLoopStart()
{
    copyMixState(*live->synth, *loop->synth);
}

void atRowStart(int32_t row)
{
    // A follow state is adopted only at exactly its own row. One for an earlier row can no longer
    // fit and is refused. One for a later row waits.
    if (MusicState* pending = playback.follow.load(std::memory_order_acquire)) {
        if (pending->row == row) {
            playback.follow.store(nullptr, std::memory_order_release);
            adopt(pending);
            return;
        }
        if (pending->row < row)
            refuseFollow();
    }
    // The loop applies only when its start is of the song being played and lies before this row.
    // Returning copies the start's mix state into the live record, so the loop state itself is
    // never played.
    if (loop && row == playback.loopEnd.load(std::memory_order_relaxed) && loop->song == live->song &&
        loop->row < row) {
        refuseFollow();
        returnToLoopStart();
    }
}

void publish(const uint8_t* stream, int frames, std::chrono::steady_clock::time_point start)
{
    int32_t peak = 0;
    int64_t clipped = 0;
    for (int i = 0; i < 2 * frames; i++) {
        // Samples are 16-bit big-endian, two for each stereo frame. Negating a sample gives 32768
        // for -32768, which an int32_t holds.
        int32_t s = int16_t(uint16_t(stream[2 * i] << 8 | stream[2 * i + 1]));
        s = s < 0 ? -s : s;
        peak = s > peak ? s : peak;
        clipped += s >= maxSampleMagnitude;
    }
    // Stores the new peak only when it is larger. When another thread changes the value at the
    // same time, compare_exchange_weak reloads it and the loop tries again.
    for (int32_t seen = playback.peak.load(std::memory_order_relaxed);
         peak > seen && !playback.peak.compare_exchange_weak(seen, peak, std::memory_order_relaxed);) {
    }
    playback.clipped.fetch_add(clipped, std::memory_order_relaxed);
    const Synth& s = *live->synth;
    for (int j = 0; j < channelSlots; j++) {
        playback.trackPos[j].store(s.state.trackPos[j], std::memory_order_relaxed);
        playback.patternPos[j].store(s.state.patternPos[j], std::memory_order_relaxed);
        playback.chanPos[j].store(s.state.chanPos[j], std::memory_order_relaxed);
        playback.chanVolume[j].store(s.state.chanVolume[j], std::memory_order_relaxed);
    }
    playback.rowLength.store(s.state.rowLength, std::memory_order_relaxed);
    playback.counter.store(s.sampleCounter.load(std::memory_order_relaxed), std::memory_order_relaxed);

    const int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now() - start).count();
    playback.mixNanos.fetch_add(nanos, std::memory_order_relaxed);
    playback.mixBuffers.fetch_add(1, std::memory_order_relaxed);
    for (int64_t seen = playback.mixMaxNanos.load(std::memory_order_relaxed);
         nanos > seen && !playback.mixMaxNanos.compare_exchange_weak(seen, nanos, std::memory_order_relaxed);) {
    }
}

}  // namespace

void playerCallback(void* userdata, uint8_t* stream, int len)
{
    (void)userdata;
    const auto start = std::chrono::steady_clock::now();
    // The buffer is zeroed first, so a paused, limited or stateless buffer plays silence.
    std::memset(stream, 0, size_t(len > 0 ? len : 0));
    // A jump takes over at once, not at a row boundary. A pending follow state was made for the
    // old position, so it is refused.
    if (MusicState* state = playback.jump.exchange(nullptr, std::memory_order_acq_rel)) {
        refuseFollow();
        adopt(state);
    }
    if (MusicState* state = playback.loopStart.exchange(nullptr, std::memory_order_acq_rel)) {
        retire(loop);
        loop = state;
        playback.loopSerial.store(state->serial, std::memory_order_release);
    }
    const int64_t played = playback.framesPlayed.load(std::memory_order_relaxed);
    const int64_t left = playback.frameLimit.load(std::memory_order_relaxed) - played;
    // Each frame is 4 bytes. The limit trims the last buffer: with 900 of 1000 frames played and
    // len 4096, 1024 frames become 100, and the rest stays silent.
    int frames = len > 0 ? len / 4 : 0;
    if (!live || playback.paused.load(std::memory_order_relaxed) || left <= 0)
        frames = 0;  // silence
    else if (frames > left)
        frames = int(left);
    // Frames are mixed in runs that stop at row boundaries, so atRowStart sees every row start.
    // With rowLength 100, counter 250 and 80 frames, a run of 50 is mixed, then row 3 starts, then
    // a run of 30.
    for (int done = 0; done < frames;) {
        int32_t counter = live->synth->sampleCounter.load(std::memory_order_relaxed);
        if (counter % live->synth->state.rowLength == 0) {
            atRowStart(counter / live->synth->state.rowLength);  // may change the record played
            // The counter is read again because atRowStart may have replaced or rewound the
            // record.
            counter = live->synth->sampleCounter.load(std::memory_order_relaxed);
        }
        Synth& s = *live->synth;
        const uint32_t muted = playback.muted.load(std::memory_order_relaxed);
        // The mask is applied before every run, so a change takes effect within the buffer. Bit j
        // mutes channel j.
        for (int j = 0; j < channelSlots; j++)
            s.channelMuted[j] = uint8_t(muted >> j & 1);
        const int32_t untilRow = s.state.rowLength - counter % s.state.rowLength;
        const int run = frames - done < untilRow ? frames - done : int(untilRow);
        mixFrames(s, stream + 4 * done, run);
        done += run;
    }
    // Only mixed frames count; silence does not.
    playback.framesPlayed.store(played + frames, std::memory_order_relaxed);
    if (live)
        publish(stream, frames, start);
}

// Takes the oldest retired state, or nullptr when none is waiting. The release on retiredRead lets
// the callback reuse that slot.
MusicState* takeRetired()
{
    const uint32_t at = playback.retiredRead.load(std::memory_order_relaxed);
    if (at == playback.retiredWritten.load(std::memory_order_acquire))
        return nullptr;
    MusicState* state = playback.retired[at % retiredSlots].load(std::memory_order_relaxed);
    playback.retiredRead.store(at + 1, std::memory_order_release);
    return state;
}
