// The player's audio side: the demo's mixer, with states taken over at row boundaries, loops, mute and meters.
// SPDX-License-Identifier: MIT
//
// Everything between the main thread and the audio callback goes through the atomics below. A
// mailbox holds one state: the main thread fills it, the callback takes it; states the callback
// no longer uses go back through the `retired` ring, and only the main thread frees them. The
// callback plays a state's own record, copies voices and echo lines back to a loop's start, and
// allocates nothing, locks nothing, waits for nothing.
#pragma once

#include "states.h"

#include <atomic>
#include <cstdint>

constexpr int retiredSlots = 64;

struct Playback {
    // Main thread to callback.
    std::atomic<MusicState*> jump{nullptr};       // taken at the start of the next buffer
    std::atomic<MusicState*> follow{nullptr};     // taken as its row begins; filled only when empty
    std::atomic<MusicState*> loopStart{nullptr};  // what the loop's end returns to
    std::atomic<int32_t> loopEnd{-1};             // the row that returns to the loop's start; -1: none
    std::atomic<uint32_t> muted{0};               // bit j: channel j is left out of the sums
    std::atomic<bool> paused{false};
    std::atomic<int64_t> frameLimit{INT64_MAX};   // frames to play before silence (--seconds)

    // Callback to main thread.
    std::atomic<uint64_t> liveSerial{0};          // the state being played, by serial
    std::atomic<uint64_t> loopSerial{0};          // the loop start held, by serial
    std::atomic<uint64_t> refusedFollow{0};       // a follow state whose row had passed, by serial
    std::atomic<int32_t> counter{0}, rowLength{0};
    std::atomic<int32_t> trackPos[channelSlots], patternPos[channelSlots];
    std::atomic<float> chanPos[channelSlots], chanVolume[channelSlots];
    std::atomic<int32_t> peak{0};                 // largest sample magnitude since the main thread took it
    std::atomic<int64_t> clipped{0};              // samples at the mix's clipping limit, in all
    std::atomic<int64_t> framesPlayed{0};
    std::atomic<int64_t> mixNanos{0}, mixBuffers{0}, mixMaxNanos{0};

    std::atomic<MusicState*> retired[retiredSlots];
    std::atomic<uint32_t> retiredWritten{0}, retiredRead{0};
};

extern Playback playback;

void playerCallback(void* userdata, uint8_t* stream, int len);

// The next state the callback has let go of, or nullptr (main thread).
MusicState* takeRetired();
