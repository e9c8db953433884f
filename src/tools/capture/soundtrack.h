// kusolvanta-capture's soundtrack: mixed before any picture, then replayed to the visuals frame by frame.
// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// The audio of a run, mixed up front by the same audioCallback calls a device in time would
// make, and what the visuals read of it after each buffer.
struct Soundtrack {
    std::vector<float> levels;   // the level meter after buffer 1, 2, ...
};

// Writes frames first .. end-1 of the song's stream as a WAV file into the empty file open as `fd`
// (left open), keeping the levels of every buffer from the start. False when it cannot be written.
bool writeSoundtrack(int fd, int64_t first, int64_t end, Soundtrack& soundtrack);
// What the visuals are given for a picture: the frame counter and the level as the audio thread
// would have left them.
struct HeardAudio {
    int32_t frames;
    std::atomic<float> level;  // as the meter the visuals follow
};

// The audio at `ms`. A video of `frames` / fps seconds shows its last picture at least
// 1000 / fps - 0.5 ms before its end, which at 240 fps or fewer is still inside the last buffer
// mixed, so every picture's buffers are there.
void heardAudioAt(const Soundtrack& soundtrack, int64_t ms, HeardAudio& heard);
