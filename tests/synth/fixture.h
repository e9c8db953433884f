// Helpers for the synthesizer tests: a fresh engine with a song, and the frame-by-frame reference mixer.
// SPDX-License-Identifier: MIT
#pragma once

#include "synth.h"

#include <string>
#include <vector>

// initSynth(44100), then parseSong on a copy of text (kept for the record).
int32_t startSong(const std::string& text);

// The embedded song as the program was built with it.
std::string embeddedSongText();

// `buffers` calls of audioCallback on `bufferBytes` bytes each; the bytes, concatenated.
std::vector<uint8_t> renderBuffers(int buffers, int bufferBytes = 4096);

// The reference mixer: the sound's recipe transcribed one frame at a time, every division and
// remainder taken literally, with no restructuring (slow; the real mixer must match it byte for byte).
void referenceMixFrames(uint8_t* out, int32_t frames);

// Sample value (big-endian) of channel c (0 left, 1 right) at frame i of a rendered stream.
int16_t sampleAt(const std::vector<uint8_t>& stream, int frame, int c);
