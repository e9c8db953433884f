// The frames a render covers, chosen once for the renderer and the playground's WAV files.
// SPDX-License-Identifier: MIT
#include "renderspan.h"

#include "synth.h"
#include "demo_length.h"
#include "wav.h"

#include <cmath>
#include <cstdio>

namespace {

// The longest --seconds, rounded up to whole buffers as every length is.
constexpr int64_t lastFrame =
    (int64_t(maxToolSeconds) * deviceRate + deviceBufferFrames - 1) / deviceBufferFrames * deviceBufferFrames;

int64_t wholeBuffers(int64_t frames)
{
    return (frames + deviceBufferFrames - 1) / deviceBufferFrames * deviceBufferFrames;
}

// "" or why frames first .. end-1 cannot be written.
std::string lengthProblem(int64_t first, int64_t end, bool raw)
{
    if (end > lastFrame)
        return "the range ends beyond " + std::to_string(maxToolSeconds / 3600) + " hours, where the frame counter stops";
    if (!raw && uint64_t(end - first) * deviceFrameBytes > maxWavDataBytes) {
        char limit[96];
        std::snprintf(limit, sizeof limit, "a WAV file holds at most about %.1f hours; use --raw for longer",
                      double(maxWavDataBytes / deviceFrameBytes) / deviceRate / 3600);
        return limit;
    }
    return "";
}

}  // namespace

std::string chooseRenderSpan(Synth& s, bool songFile, int32_t fromRow, int32_t toRow, double seconds, bool raw,
                             RenderSpan& span, bool endWhileWriting)
{
    const int64_t rowLength = s.state.rowLength;
    const int64_t first = fromRow * rowLength;
    int64_t end = toRow * rowLength;
    SongEnd songEnd{true, 0, -1, false};
    bool endInPass = false;
    if (songFile && toRow < 0 && seconds <= 0) {
        // The writer can find the end itself when nothing has to be refused for it: the render
        // starts at the song's start, and its longest tail fits.
        SongEndWatch watch;
        if (endWhileWriting && first == 0 && startSongEndWatch(s, 0, watch) && watch.rowsEnd > 0 &&
            lengthProblem(0, wholeBuffers(watch.cap), raw).empty()) {
            songEnd = SongEnd{false, watch.rowsEnd / rowLength, watch.cap, false};
            endInPass = true;
        } else {
            findSongEnd(s, songEnd);
        }
        if (!songEnd.loops && songEnd.frames == 0)
            return "the song plays no track, so it has no length: give --seconds";
    }
    const bool ownEnd = !songEnd.loops && songEnd.frames > 0;
    if (toRow < 0) {
        const int64_t frames = seconds > 0 ? int64_t(std::ceil(seconds * deviceRate))
                               : ownEnd    ? songEnd.frames
                                           : int64_t(timelineEndFrame);
        end = (seconds > 0 ? first : 0) + wholeBuffers(frames);
    }
    if (end <= first) {
        if (toRow >= 0 || !ownEnd)
            return toRow >= 0 ? "the range ends before it starts (--to at or before --from)"
                              : "--from lies at or beyond the demo's length (" +
                                    std::to_string(timelineEndFrame / rowLength) + " rows)";
        return "--from lies beyond the song's end: it ends in row " + std::to_string((end - 1) / rowLength) +
               " (its tracks end after row " + std::to_string(songEnd.rows - 1) + ", then its sound dies away)";
    }
    const std::string problem = lengthProblem(first, end, raw);
    if (!problem.empty())
        return problem;
    span = {first, end, ownEnd, ownEnd && songEnd.capped, endInPass};
    return "";
}
