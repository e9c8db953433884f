// The judge of a session's output: what a chunk heard must be, from the renderer's own stream.
// SPDX-License-Identifier: MIT
#pragma once

#include "session.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The renderer's stream of a song with some tracks muted, as kusolvanta-render --raw makes it, at
// least `frames` frames long; rowLength 0 when the text is refused. The reference stays valid
// until the next call.
struct Rendered {
    int32_t rowLength = 0;
    std::vector<uint8_t> bytes;
};
const Rendered& rendered(const std::string& text, uint32_t muted, int64_t frames);
void forgetRendered();

// Whether `out`, a chunk of `frames` frames mixed between the statuses `before` and `after`, is
// what the session's rules allow: the render of the version heard before it from its frame on, up
// to the one row start inside the chunk where a loop may return, a version of another tempo take
// over, the output start waiting or the song end; from there the render of the version heard
// after it, ending at its frame (or silence). Needs `frames` no longer than a row. "" when it
// is, else what differs. `textOf` gives a version's text.
template <typename TextOf>
std::string judgeChunk(const uint8_t* out, int32_t frames, const SessionStatus& before, const SessionStatus& after,
                       uint32_t muted, TextOf textOf);

std::string judgeSegment(const uint8_t* out, int32_t frames, uint32_t version, const std::string& text, int64_t frame,
                         uint32_t muted);
std::string judgeSilence(const uint8_t* out, int32_t frames);

template <typename TextOf>
std::string judgeChunk(const uint8_t* out, int32_t frames, const SessionStatus& before, const SessionStatus& after,
                       uint32_t muted, TextOf textOf)
{
    if (before.heardVersion == 0 || before.waiting || before.ended)
        return judgeSilence(out, frames);
    const uint32_t v = before.heardVersion;
    const int64_t f = before.frame, rows = before.rowLength;
    const bool silentAfter = after.waiting || after.ended;
    if (after.heardVersion == v && after.frame == f + frames && !silentAfter)
        return judgeSegment(out, frames, v, textOf(v), f, muted);
    // Where the chunk turns: a row start, or where the output fell silent.
    const int64_t k = silentAfter ? after.frame - f : f % rows == 0 ? 0 : rows - f % rows;
    const std::string at = "v" + std::to_string(v) + "@" + std::to_string(f) + " then v" +
                           std::to_string(after.heardVersion) + "@" + std::to_string(after.frame);
    if (k < 0 || k > frames || (silentAfter && after.heardVersion != v))
        return "a chunk that turns where no rule lets it: " + at;
    std::string first = judgeSegment(out, int32_t(k), v, textOf(v), f, muted);
    if (!first.empty())
        return first + " (before the turn, " + at + ")";
    const uint8_t* rest = out + size_t(k) * deviceFrameBytes;
    const int32_t n = frames - int32_t(k);
    if (silentAfter)
        return judgeSilence(rest, n);
    if (after.frame - n < 0)
        return "a chunk that turns where no rule lets it: " + at;
    std::string second = judgeSegment(rest, n, after.heardVersion, textOf(after.heardVersion), after.frame - n, muted);
    return second.empty() ? "" : second + " (after the turn, " + at + ")";
}

// The frame where the renderer ends `text` by itself (SongEnd::frames), -1 when it never does.
int64_t renderedEnd(const std::string& text);

// Follows what a session says it did, chunk by chunk, and judges it against the renderer: each
// stretch between two events must be the render of the version the events name, from the frame
// they name; every row start heard is told, at its frame; a takeover names its version's
// submitVersion, a jump lands at the row its command asked, a loop returns to its first row at its
// end, the end comes at the render's end. The caller records what it asked for in the maps and
// the loop. (The status may already stand past a turn the next chunk tells at its start.)
struct EventJudge {
    std::map<uint32_t, std::string> texts;         // version -> its text
    std::map<uint32_t, uint32_t> versionCommands;  // version -> its submitVersion's command
    std::map<uint32_t, int32_t> jumpRows;          // jumpTo's or setLoop's command -> the row it asks for
    int32_t loopFirst = -1, loopEnd = -1;
    int32_t heldFirst = -1, heldEnd = -1;  // the loop as the last chunk judged ended
    // What the events said is heard at the end of the last chunk.
    uint32_t version = 0;
    int64_t frame = 0;
    bool silent = true;
    bool rowTold = false;  // the row start at `frame` was told already
    int64_t rowStarts = 0, turns = 0;  // events seen: row starts, and the others

    // "" when the chunk `out` of `frames` frames and its events are right, else what is wrong.
    std::string judge(const uint8_t* out, int32_t frames, const SessionEvents& events, uint32_t muted);
};
