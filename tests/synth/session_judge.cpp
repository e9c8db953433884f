// The judge of a session's output: the renderer's streams, and a chunk against them.
// SPDX-License-Identifier: MIT
#include "session_judge.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

// --from ROW writes the same bytes as the stream from row 0 does from that row's first frame on
// (the mixer's result does not depend on how the frames are cut into calls), so one stream serves
// every row. Each is made only as far as asked, its record kept to go on from there.
struct Stream {
    // The rendered bytes so far; rowLength stays 0 when the text is refused.
    Rendered rendered;
    // Holds the synth state at the stream's last frame, so more frames continue from it; null
    // marks a refused text, which is never parsed again.
    std::unique_ptr<Synth> record;  // at the stream's end; none for a refused text
};
// Keyed by text and muted mask, so each mask is its own stream.
std::map<std::pair<std::string, uint32_t>, Stream> cache;
// Total bytes rendered across all streams; it only grows until forgetRendered.
size_t cachedBytes = 0;

}  // namespace

// Drops every stream. References earlier returned by rendered() then dangle.
void forgetRendered()
{
    cache.clear();
    cachedBytes = 0;
}

// Finds or creates the stream for (text, muted) and extends it to at least `frames` frames. Asking
// for 0 frames only parses the text, which is how callers learn rowLength cheaply.
const Rendered& rendered(const std::string& text, uint32_t muted, int64_t frames)
{
    auto found = cache.find({text, muted});
    if (found == cache.end()) {
        // Past 512 MiB every stream is dropped before the new one is made, including streams whose
        // references a caller may still hold.
        if (cachedBytes > (size_t(512) << 20))
            forgetRendered();  // a long run makes many versions
        // operator[] default-constructs the entry. If parsing then fails it stays in the map with
        // a null record, so later calls return its empty rendering at once.
        Stream& fresh = cache[{text, muted}];
        fresh.record.reset(new Synth);
        std::vector<char> copy(text.begin(), text.end());
        copy.push_back('\0');
        initSynth(*fresh.record, deviceRate);
        if (parseSong(*fresh.record, copy.data()) != 0) {
            fresh.record.reset();
            return fresh.rendered;
        }
        fresh.rendered.rowLength = fresh.record->state.rowLength;
        for (int j = 0; j < channelSlots; j++)
            fresh.record->channelMuted[j] = uint8_t(muted >> j & 1);
        // Looks the entry up again to get an iterator for the common path below.
        found = cache.find({text, muted});
    }
    Stream& stream = found->second;
    std::vector<uint8_t>& bytes = stream.rendered.bytes;
    const int64_t have = int64_t(bytes.size()) / deviceFrameBytes;
    // Refused texts and streams already long enough return unchanged.
    if (!stream.record || have >= frames)
        return stream.rendered;
    // A quarter of a second more than asked: a run asks for a little more each time.
    const int64_t length = frames + deviceRate / 4;
    // resize keeps the frames already rendered and appends room for the new ones.
    bytes.resize(size_t(length) * deviceFrameBytes);
    // Fills in pieces of at most deviceBufferFrames from `have` on. The record carries the mixer
    // state across, so the appended bytes continue the earlier ones exactly.
    for (int64_t at = have; at < length; at += deviceBufferFrames)
        fillAudioBuffer(*stream.record, bytes.data() + at * deviceFrameBytes,
                        int(std::min<int64_t>(deviceBufferFrames, length - at)) * deviceFrameBytes);
    cachedBytes += size_t(length - have) * deviceFrameBytes;
    return stream.rendered;
}

// Compares `frames` frames of `out` with the rendered stream from `frame` on. It returns "" on a
// match, else the frame of the first differing byte, which is that byte's index divided by the
// frame size plus `frame`.
std::string judgeSegment(const uint8_t* out, int32_t frames, uint32_t version, const std::string& text, int64_t frame,
                         uint32_t muted)
{
    if (frames == 0)
        return "";
    const Rendered& ref = rendered(text, muted, frame + frames);
    // rowLength 0 means parseSong refused the text.
    if (ref.rowLength == 0)
        return "version " + std::to_string(version) + " heard, but its text is refused";
    const size_t at = size_t(frame) * deviceFrameBytes;
    const size_t bytes = size_t(frames) * deviceFrameBytes;
    if (std::memcmp(out, ref.bytes.data() + at, bytes) == 0)
        return "";
    size_t first = 0;
    while (first < bytes && out[first] == ref.bytes[at + first])
        first++;
    return "version " + std::to_string(version) + " frames " + std::to_string(frame) + ".." +
           std::to_string(frame + frames) + " differ from its render, first at frame " +
           std::to_string(frame + int64_t(first / deviceFrameBytes));
}

// Every byte of the chunk must be zero; it reports the first nonzero byte's frame within the
// chunk.
std::string judgeSilence(const uint8_t* out, int32_t frames)
{
    for (size_t i = 0; i < size_t(frames) * deviceFrameBytes; i++)
        if (out[i])
            return "sound where the output is silent, at frame " + std::to_string(i / deviceFrameBytes) + " of the chunk";
    return "";
}

// Memoised per text. It gives -1 when the text is refused, findSongEnd fails, or the song loops.
// The memo is emptied once it holds more than 4096 texts.
int64_t renderedEnd(const std::string& text)
{
    static std::map<std::string, int64_t> ends;
    if (auto found = ends.find(text); found != ends.end())
        return found->second;
    std::unique_ptr<Synth> s(new Synth);
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    initSynth(*s, deviceRate);
    SongEnd end{};
    const bool found = parseSong(*s, copy.data()) == 0 && findSongEnd(*s, end) && !end.loops;
    if (ends.size() > 4096)
        ends.clear();
    return ends[text] = found ? end.frames : -1;
}

namespace {

// Names an event kind for messages; "?" covers a value outside the enumerators.
const char* kindName(SessionEventKind kind)
{
    switch (kind) {
    case SessionEventKind::rowStart: return "row start";
    case SessionEventKind::takeOver: return "takeover";
    case SessionEventKind::jumpLanded: return "jump landed";
    case SessionEventKind::loopReturn: return "loop return";
    case SessionEventKind::resume: return "resume";
    case SessionEventKind::waiting: return "waiting";
    case SessionEventKind::end: return "end";
    }
    return "?";
}

}  // namespace

// Walks the events in offset order, checking the sound before each one with `stretch`, then
// applying the event to the heard state (version, frame, silent, rowTold). That state carries over
// to the next chunk.
std::string EventJudge::judge(const uint8_t* out, int32_t frames, const SessionEvents& events, uint32_t muted)
{
    // Asks for 0 frames: only the version's row length is needed, taken from the unmuted stream.
    auto rowsOf = [&](uint32_t v) { return int64_t(rendered(texts.at(v), 0, 0).rowLength); };
    // The stretch [from, to) of the chunk, with no event inside it.
    auto stretch = [&](int32_t from, int32_t to) -> std::string {
        if (to <= from)
            return "";
        if (silent)
            return judgeSilence(out + size_t(from) * deviceFrameBytes, to - from);
        const int64_t rows = rowsOf(version);
        // The first row start after what is already told. With rows 100: frame 250 gives 300;
        // frame 300 gives 300 if untold, else 400. A row start strictly inside the stretch was
        // never told as an event.
        const int64_t firstStart = (frame + (rowTold ? 1 : 0) + rows - 1) / rows * rows;
        if (firstStart < frame + (to - from))
            return "row " + std::to_string(firstStart / rows) + " of version " + std::to_string(version) +
                   " began at frame " + std::to_string(firstStart) + " untold";
        std::string wrong = judgeSegment(out + size_t(from) * deviceFrameBytes, to - from, version, texts.at(version), frame, muted);
        // The heard frame moves past the stretch, so any earlier row-start notice no longer
        // applies. While silent the frame stays where the sound stopped.
        frame += to - from;
        rowTold = false;
        return wrong;
    };
    int32_t at = 0;
    for (int i = 0; i < events.count; i++) {
        const SessionEvent& e = events.list[i];
        const std::string what = std::string(kindName(e.kind)) + " at " + std::to_string(e.offset) + " (v" +
                                 std::to_string(e.version) + "@" + std::to_string(e.frame) + ", row " +
                                 std::to_string(e.row) + ", command " + std::to_string(e.command) + ")";
        // Offsets must not go back and must fall inside the chunk.
        if (e.offset < at || e.offset >= frames)
            return what + ": out of order or outside the chunk";
        if (std::string wrong = stretch(at, e.offset); !wrong.empty())
            return wrong + " (before the " + what + ")";
        at = e.offset;
        if (!texts.count(e.version))
            return what + ": a version never accepted";
        const int64_t rows = rowsOf(e.version);
        // An event's row is its frame divided by its own version's row length, not the heard
        // one's.
        if (e.row != e.frame / rows)
            return what + ": its row is not its frame's";
        switch (e.kind) {
        case SessionEventKind::rowStart:
            // Counted before the check. A row start changes nothing heard, so `continue` skips the
            // common tail.
            rowStarts++;
            if (silent || e.version != version || e.frame != frame || frame % rows != 0 || rowTold)
                return what + ": not the row start of what is heard (v" + std::to_string(version) + "@" +
                       std::to_string(frame) + (silent ? ", silent" : "") + ")";
            rowTold = true;
            continue;
        case SessionEventKind::takeOver: {
            if (e.command != versionCommands.at(e.version))
                return what + ": not the command that submitted the version";
            if (e.version < version)
                return what + ": an older version than the one heard";
            // At the loop's end, the version takes over where the loop returns (its return untold:
            // it was never heard in the version before).
            const int64_t heardRows = silent ? rows : rowsOf(version);
            // At a set loop's end the takeover lands on the loop's first row. With loopFirst 2,
            // loopEnd 5 and 100-frame rows, heard frame 500 expects 200.
            const int64_t at = loopFirst >= 0 && frame == int64_t(loopEnd) * heardRows ? int64_t(loopFirst) * heardRows : frame;
            if (!silent && heardRows == rows && e.frame != at)
                return what + ": a version of the same tempo taking over elsewhere than the frame heard (" +
                       std::to_string(frame) + ")";
            // Another tempo must take over at a row start and keep the row number: heard frame 300
            // at 100-frame rows with 150-frame rows expects 450.
            if (!silent && heardRows != rows && (at % heardRows != 0 || e.frame != at / heardRows * rows))
                return what + ": a version of another tempo taking over elsewhere than the start of the row heard";
            break;
        }
        case SessionEventKind::jumpLanded:
            if (!jumpRows.count(e.command) || jumpRows.at(e.command) != e.row || e.frame != int64_t(e.row) * rows)
                return what + ": not where its command asked";
            break;
        case SessionEventKind::loopReturn: {
            // A return made as the last chunk ended (or while the output waited after it) and told
            // at this one's start is the loop's that held then, though the loop moved since.
            const bool before = e.offset == 0 && heldFirst >= 0 && e.row == heldFirst;
            const int32_t first = before ? heldFirst : loopFirst, end = before ? heldEnd : loopEnd;
            if (e.row != first || e.frame != int64_t(first) * rows)
                return what + ": not at the loop's first row " + std::to_string(loopFirst);
            // The loop end is measured in the row length of the version heard, not the event's.
            if (!silent && frame != int64_t(end) * rowsOf(version))
                return what + ": before the loop's end (heard v" + std::to_string(version) + "@" + std::to_string(frame) + ")";
            break;
        }
        case SessionEventKind::resume:
            // Resume is only valid out of silence, at the same version and frame that went quiet.
            if (!silent || e.version != version || e.frame != frame)
                return what + ": not where the sound stopped";
            break;
        case SessionEventKind::waiting:
            // Waiting and end turn the sound silent but keep the version and frame, so `continue`
            // skips the tail that would adopt the event's.
            if (silent || e.version != version || e.frame != frame || frame != int64_t(loopEnd) * rows)
                return what + ": not at the loop's end";
            silent = true;
            turns++;
            continue;
        case SessionEventKind::end:
            // Found late, the end is told where the playhead stands, in the silence after it.
            if (silent || e.version != version || e.frame != frame || renderedEnd(texts.at(version)) < 0 ||
                e.frame < renderedEnd(texts.at(version)))
                return what + ": not at the render's end, " + std::to_string(renderedEnd(texts.at(version)));
            silent = true;
            turns++;
            continue;
        }
        // Takeover, jump landing, loop return and resume all switch the heard version and frame to
        // the event's. The new position's row start is not yet told.
        turns++;
        version = e.version;
        frame = e.frame;
        silent = false;
        rowTold = false;
    }
    // Checks the rest of the chunk after the last event.
    if (std::string wrong = stretch(at, frames); !wrong.empty())
        return wrong + " (the chunk's last stretch)";
    // Saved only for a chunk that passed, for the next chunk's offset-0 loop returns.
    heldFirst = loopFirst;
    heldEnd = loopEnd;
    return "";
}
