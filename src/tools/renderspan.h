// Which frames of a song a render covers: the song's own end, the demo's length, a length in
// seconds or a range of rows, as kusolvanta-render and the playground's WAV files choose them.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

struct Synth;

struct RenderSpan {
    int64_t first = 0;    // the first frame written
    int64_t end = 0;      // the frame after the last one written
    bool ownEnd = false;  // the song's own end (a file whose tracks all end)
    bool capped = false;  // and its sound went on past the longest tail, which was cut
};

// The span for the song just parsed into `s` (before its first mix): `songFile` false for the
// demo's embedded song, which plays the demo's length; `toRow` -1 and `seconds` 0 or less when
// not given. Without --to, whole buffers: from `fromRow` when `seconds` is given, else from 0 up
// to the song's own end or the demo's length. "" or why the choices do not fit the song (a
// command-line problem); `raw` lifts the WAV file's limit.
std::string chooseRenderSpan(Synth& s, bool songFile, int32_t fromRow, int32_t toRow, double seconds, bool raw,
                             RenderSpan& span);
