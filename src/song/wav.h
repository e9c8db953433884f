// The tools' sound output: the device stream, mixed buffer by buffer, as a WAV file or raw bytes.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

struct SongEndWatch;

constexpr int wavHeaderBytes = 44;
constexpr uint64_t maxWavDataBytes = 0xFFFFFFFFull - 36;  // the RIFF size field is 32 bits

// The 44 header bytes of a 16-bit stereo PCM file at the device's rate holding `dataBytes` bytes
// of little-endian samples.
void fillWavHeader(uint8_t* h, uint32_t dataBytes);

// The level of what writeSound wrote: its largest sample magnitude and how many of its samples
// stand at the clipping limit (maxSampleMagnitude).
struct SoundLevel {
    int32_t peak = 0;
    int64_t clipped = 0;
    int64_t samples = 0;
};

// Mixes the next whole device buffers through audioCallback, from where the synthesizer stands,
// and writes `frames` of their frames, after the first `skipFrames`, to `out`: a WAV header and
// little-endian samples, or (raw) the device bytes as they come; with `out` null nothing is
// written (to measure the level alone). afterBuffer, when given, runs
// after each buffer with the count mixed so far; level, when given, adds the written samples to
// it. False when a write fails (errno tells why) or a
// WAV would be too long.
bool writeSound(std::FILE* out, int64_t frames, bool raw, const std::function<void(int64_t)>& afterBuffer = {},
                int64_t skipFrames = 0, SoundLevel* level = nullptr);

// Mixes the song from its start (the record `synth` just parsed, `watch` started at frame 0) in
// whole device buffers until the watch knows the song's end, and writes every buffer up to the one
// holding the end's last frame, as writeSound would have written that length: the song is mixed
// once. `frames` gets the length written. A WAV's header is filled in at the end, so `out` must
// then be a file that can seek. With synth.channelPeaks attached, it holds at the end what the
// tracks gave over the frames written.
bool writeSoundToSongEnd(std::FILE* out, bool raw, SongEndWatch& watch, int64_t& frames,
                         const std::function<void(int64_t)>& afterBuffer = {}, SoundLevel* level = nullptr);
