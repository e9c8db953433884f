// Which frames of a song a render covers: the song's own end, the demo's length, a length in
// seconds or a range of rows, as kusolvanta-render and the playground's WAV files choose them.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

struct Synth;

// The synthesizer counts mixed frames in a signed 32-bit number: at 44100 Hz it would overflow
// after 13.5 hours, so no tool renders more than 12.
constexpr int maxToolSeconds = 12 * 3600;

struct RenderSpan {
    int64_t first = 0;    // the first frame written
    int64_t end = 0;      // the frame after the last one written
    bool ownEnd = false;  // the song's own end (a file whose tracks all end)
    bool capped = false;  // and its sound went on past the longest tail, which was cut
    bool endInPass = false;  // the own end is left to the pass that writes (writeSoundToSongEnd):
                             // `end` is then the latest it can be, `capped` not known yet
};

// The span for the song just parsed into `s` (before its first mix): `songFile` false for the
// demo's embedded song, which plays the demo's length; `toRow` -1 and `seconds` 0 or less when
// not given. Without --to, whole buffers: from `fromRow` when `seconds` is given, else from 0 up
// to the song's own end or the demo's length. "" or why the choices do not fit the song (a
// command-line problem); `raw` lifts the WAV file's limit. `endWhileWriting`: the caller can find
// the song's own end in the pass that writes it, so the song is not mixed first to find it when no
// choice needs it before (see RenderSpan::endInPass).
std::string chooseRenderSpan(Synth& s, bool songFile, int32_t fromRow, int32_t toRow, double seconds, bool raw,
                             RenderSpan& span, bool endWhileWriting = false);
