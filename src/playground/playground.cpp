// The song playground's engine, compiled to WebAssembly for its worker: the song that plays, the
// next version of it mixed silently up to the row where it takes over, the loop's start, checks.
// SPDX-License-Identifier: MIT
//
// Everything here runs on one thread, the page's audio worker, which the page calls in turns: a
// buffer for the audio output (pgRender), then a slice of preparation (pgAdvance). A prepared
// record takes over only at a row boundary of the one playing, in the state its song has at that
// row when played from its start: from there the sound is the renderer's, byte for byte. Records
// are fixed at start; mixing a buffer allocates nothing.
#include <emscripten.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "songlint.h"
#include "synth.h"
#include "visuals.h"
#include "wav.h"

namespace {

enum class Use : int32_t { jump = 0, follow = 1, loopStart = 2 };

// A record and the song version it plays (ids are the page's, one per text it sent), with where
// the parser read each track entry and pattern slot in that text.
struct Slot {
    Synth synth;
    int32_t song = -1;
    SongPlaces places;
};

// A record mixed silently toward a frame of its song.
struct Preparation {
    Slot* slot = nullptr;  // nullptr: nothing under way
    Use use = Use::jump;
    int32_t row = 0;       // the row it is for
    int64_t target = 0;    // its first frame
    bool ready = false;    // a follow state waiting for its row
    bool atLoopEnd = false; // a follow state at the loop's start, taking over as the loop ends
    bool keepLoopStart = false;  // on the way, keep its state at the loop's start (pendingLoop)
    std::string text;      // the song, for that copy
};

// live, the loop's start for it and for the version to come, two preparations, the version last
// checked (kept for the preparation that follows it, so that it is parsed once), a spare.
Slot slots[7];
Slot* live = nullptr;        // what pgRender mixes; nullptr: silence
Slot* loopState = nullptr;   // the loop's start of the live version, copied into `live` at the loop's end
Slot* pendingLoop = nullptr; // the loop's start of a version still to take over
Preparation change;          // a jump or a follow state
Preparation loopStart;       // a loop's start being made
Slot* checked = nullptr;     // the version last checked, as parsed, while nothing has used it
std::string rowReason;       // why pgRowAt found no row
int32_t loopFrom = -1, loopTo = -1;  // rows; the loop plays loopFrom .. loopTo - 1
uint32_t mutedTracks = 0;            // bit j: track j left out of the mix
std::string lastError;
std::vector<SongWarning> warnings;

// A follow state is made this many rows ahead of the row being mixed, so that it is ready before
// the mixing gets there; if the mixing passes it first, it is carried on to a later row.
constexpr int32_t followLeadRows = 1;

// The frame counter is 32 bits: no state is made for a row beyond it, a buffer short of its end.
constexpr int64_t lastFrame = INT32_MAX - deviceBufferFrames;

struct BufferInfo {
    int32_t song;           // the song version at the buffer's end, -1 for silence
    int32_t row;            // the row being played at the buffer's end
    int32_t played;         // tracks 1 .. played-1 play
    int32_t takeoverFrame;  // the frame of this buffer where another version took over, or -1
    int32_t takeoverRow;
    int32_t loopReturns;    // how often the loop went back to its start in this buffer
    int32_t loopFrame;      // the frame of this buffer where it first did, or -1
    int32_t peak;           // largest sample magnitude
    int32_t clipped;        // samples at the clipping limit
    int32_t loopReady;      // 1 when a loop is set and its start is ready for the version playing
    int32_t rowFrames;      // frames of a row of the version at the buffer's end (its tempo)
    int32_t trackPos[channelSlots];
    int32_t patternPos[channelSlots];
    // By track, what it plays at the buffer's end: its pattern (-1 none) and the row in it, and
    // where in the version's text the track entry and the pattern's row stand (bytes; -1 none).
    int32_t pattern[channelSlots];
    int32_t patternRow[channelSlots];
    int32_t entryAt[channelSlots];
    int32_t entryLength[channelSlots];
    int32_t rowAt[channelSlots];
    int32_t rowLength[channelSlots];
};

// BufferInfo as the page reads it, field by field by name: where each lies and how many words.
struct InfoField {
    const char* name;
    int32_t offset;
    int32_t words;
};
#define INFO_FIELD(name, words) {#name, int32_t(offsetof(BufferInfo, name)), words}
const InfoField infoFields[] = {
    INFO_FIELD(song, 1), INFO_FIELD(row, 1), INFO_FIELD(played, 1), INFO_FIELD(takeoverFrame, 1),
    INFO_FIELD(takeoverRow, 1), INFO_FIELD(loopReturns, 1), INFO_FIELD(loopFrame, 1), INFO_FIELD(peak, 1),
    INFO_FIELD(clipped, 1), INFO_FIELD(loopReady, 1), INFO_FIELD(rowFrames, 1),
    INFO_FIELD(trackPos, channelSlots), INFO_FIELD(patternPos, channelSlots), INFO_FIELD(pattern, channelSlots),
    INFO_FIELD(patternRow, channelSlots), INFO_FIELD(entryAt, channelSlots), INFO_FIELD(entryLength, channelSlots),
    INFO_FIELD(rowAt, channelSlots), INFO_FIELD(rowLength, channelSlots),
};
#undef INFO_FIELD

BufferInfo info;
uint8_t deviceBuffer[deviceBufferBytes];  // big-endian, as the desktop's device gets it
float left[deviceBufferFrames], right[deviceBufferFrames];

Slot* freeSlot()
{
    for (Slot& slot : slots)
        if (&slot != live && &slot != loopState && &slot != pendingLoop && &slot != change.slot &&
            &slot != loopStart.slot && &slot != checked)
            return &slot;
    return nullptr;  // never: at most six slots are held between calls
}

void applyMutes(Synth& s)
{
    for (int j = 0; j < channelSlots; j++)
        s.channelMuted[j] = uint8_t(mutedTracks >> j & 1);
}

// A fresh record with the song parsed: 0, or the parser's refusal (lastError says why).
int32_t startSong(Slot& slot, const char* text, int32_t song)
{
    std::vector<char> copy(text, text + std::strlen(text) + 1);  // the parser cuts its text in place
    initSynth(slot.synth, deviceRate);
    const int32_t status = parseSong(slot.synth, copy.data(), nullptr, nullptr, &slot.places);
    slot.synth.songText = nullptr;  // the copy goes now
    slot.song = status == 0 ? song : -1;
    if (status != 0)
        lastError = slot.synth.songError;
    applyMutes(slot.synth);
    return status;
}

int32_t rowOf(const Synth& s)
{
    return s.sampleCounter.load(std::memory_order_relaxed) / s.state.rowLength;
}

bool looping()
{
    return loopFrom < loopTo;
}

// The version now playing takes the loop's start kept for it.
void adoptPendingLoop()
{
    if (pendingLoop && pendingLoop->song == live->song) {
        loopState = pendingLoop;
        pendingLoop = nullptr;
    }
}

// A follow state passing the loop's start leaves a copy of itself there: the new version's loop
// start, ready when it takes over.
void keepLoopStart(Preparation& job)
{
    pendingLoop = nullptr;
    Slot* copy = freeSlot();
    if (startSong(*copy, job.text.c_str(), job.slot->song) == 0) {
        copyMixState(copy->synth, job.slot->synth);
        pendingLoop = copy;
    }
    job.keepLoopStart = false;
}

// Where a version made now can take over: a row ahead of the one being mixed, or, when that row
// lies past the end of the loop being played, the loop's start as the loop ends.
void aimFollow(Preparation& job)
{
    const int32_t row = rowOf(live->synth);
    job.row = row + followLeadRows;
    job.atLoopEnd = looping() && row >= loopFrom && row < loopTo && job.row >= loopTo;
    if (job.atLoopEnd)
        job.row = loopFrom;
    job.target = int64_t(job.row) * job.slot->synth.state.rowLength;
}

// What happens as row `row` of the live song begins: a follow state made for that row takes over,
// or the loop's end goes back to its start.
void atRowStart(int32_t row, int32_t frame)
{
    const bool loopEnds = looping() && row == loopTo;
    if (change.slot && change.ready && (change.atLoopEnd ? loopEnds : change.row == row)) {
        live = change.slot;
        info.takeoverFrame = frame;
        info.takeoverRow = change.row;
        change = Preparation();
        adoptPendingLoop();
        return;
    }
    if (loopEnds && loopState && loopState->song == live->song) {
        copyMixState(live->synth, loopState->synth);
        if (info.loopReturns++ == 0)
            info.loopFrame = frame;
    }
}

// What each track of `slot` plays now, and where that stands in its text, into `info`.
void describePlaces(const Slot& slot)
{
    const SynthState& st = slot.synth.state;
    for (int t = 0; t < channelSlots; t++) {
        info.pattern[t] = info.patternRow[t] = info.entryAt[t] = info.rowAt[t] = -1;
        info.entryLength[t] = info.rowLength[t] = 0;
        const int32_t entry = st.trackPos[t], slotAt = st.patternPos[t];
        if (t == 0 || t >= info.played || entry < 0 || entry >= trackSlots || st.tracks[t][entry] < 0)
            continue;
        const int32_t p = st.tracks[t][entry];
        info.pattern[t] = p;
        info.entryAt[t] = slot.places.entries[t][entry].offset;
        info.entryLength[t] = slot.places.entries[t][entry].length;
        if (slotAt < 0 || slotAt >= patternSlots || st.patterns[p][slotAt] == endMarker)
            continue;
        // The row's first slot: after vol or sld the sequencer stands on the argument.
        int32_t row = 0, start = 0;
        while (start + rowSlots(st.patterns[p][start]) <= slotAt) {
            start += rowSlots(st.patterns[p][start]);
            row++;
        }
        info.patternRow[t] = row;
        const TextSpan first = slot.places.slots[p][start];
        const TextSpan last = rowSlots(st.patterns[p][start]) == 2 && start + 1 < patternSlots &&
                                      slot.places.slots[p][start + 1].offset >= 0
                                  ? slot.places.slots[p][start + 1]
                                  : first;
        info.rowAt[t] = first.offset;
        info.rowLength[t] = first.offset < 0 ? 0 : last.offset + last.length - first.offset;
    }
}

void mixLive(uint8_t* out, int32_t frames)
{
    for (int32_t done = 0; done < frames;) {
        const Synth& before = live->synth;
        const int32_t counter = before.sampleCounter.load(std::memory_order_relaxed);
        if (counter % before.state.rowLength == 0)
            atRowStart(counter / before.state.rowLength, done);
        Synth& s = live->synth;  // another version, or the loop's start, may have taken over
        const int32_t at = s.sampleCounter.load(std::memory_order_relaxed);
        const int32_t untilRow = s.state.rowLength - at % s.state.rowLength;
        const int32_t run = frames - done < untilRow ? frames - done : untilRow;
        mixFrames(s, out + 4 * done, run);
        done += run;
    }
}

}  // namespace

// Checks a song as the page's editor shows it: 0 when it plays, else the refusal (pgError).
// Either way pgWarningCount/pgWarningLine/pgWarningText give its warnings.
// The version is kept, as parsed, for a pgPrepare of the same `song` that follows.
extern "C" EMSCRIPTEN_KEEPALIVE int32_t pgCheck(const char* text, int32_t song)
{
    checked = nullptr;
    Slot* slot = freeSlot();
    const int32_t status = startSong(*slot, text, song);
    warnings = status == 0 ? lintSong(text) : std::vector<SongWarning>();
    if (status == 0)
        checked = slot;
    return status;
}

extern "C" EMSCRIPTEN_KEEPALIVE const char* pgError()
{
    return lastError.c_str();
}

extern "C" EMSCRIPTEN_KEEPALIVE int32_t pgWarningCount()
{
    return int32_t(warnings.size());
}

extern "C" EMSCRIPTEN_KEEPALIVE int32_t pgWarningLine(int32_t i)
{
    return warnings[size_t(i)].line;
}

extern "C" EMSCRIPTEN_KEEPALIVE const char* pgWarningText(int32_t i)
{
    return warnings[size_t(i)].message.c_str();
}

// Starts preparing version `song` of the music at `row`: `use` 0 plays it from there at the next
// buffer, 1 lets it take over the live song at a row boundary (row is then the earliest), 2 makes it
// the loop's start. Replaces a preparation of the same kind still under way. 0, or the refusal.
extern "C" EMSCRIPTEN_KEEPALIVE int32_t pgPrepare(const char* text, int32_t song, int32_t row, int32_t use)
{
    Preparation& job = Use(use) == Use::loopStart ? loopStart : change;
    job = Preparation();  // a newer version or place wins
    Slot* slot = checked && checked->song == song ? checked : freeSlot();
    checked = nullptr;
    const int32_t status = slot->song == song && slot->synth.sampleCounter.load() == 0 ? 0 : startSong(*slot, text, song);
    if (status != 0)
        return status;
    const int64_t rowLength = slot->synth.state.rowLength;
    if (int64_t(row) * rowLength > lastFrame) {
        lastError = "row " + std::to_string(row) + " lies beyond the " + std::to_string(lastFrame / rowLength) +
                    " rows that the frame counter reaches";
        return songRejected;
    }
    job.slot = slot;
    job.use = Use(use);
    job.row = row;
    job.target = int64_t(row) * rowLength;
    if (job.use == Use::follow && live) {
        aimFollow(job);
        job.text = text;
        job.keepLoopStart = looping() && int64_t(loopFrom) * slot->synth.state.rowLength <= job.target;
    }
    return 0;
}

namespace {

// Mixes a preparation silently for at most `budget` frames; true once it is done with.
bool advance(Preparation& job, int32_t& budget)
{
    if (!job.slot || job.ready)
        return true;
    Synth& s = job.slot->synth;
    if (job.target > lastFrame) {  // a follow state carried on to the end of the counter
        job = Preparation();
        return true;
    }
    const int64_t loopStartFrame = int64_t(loopFrom) * s.state.rowLength;
    const int64_t stop = job.keepLoopStart && loopStartFrame < job.target ? loopStartFrame : job.target;
    static uint8_t scratch[deviceBufferBytes];
    for (int64_t at = s.sampleCounter.load(); at < stop && budget > 0; at = s.sampleCounter.load()) {
        const int32_t frames = int32_t(stop - at < deviceBufferFrames ? stop - at : deviceBufferFrames);
        mixFrames(s, scratch, frames);
        budget -= frames;
    }
    if (s.sampleCounter.load() < stop)
        return false;
    if (job.keepLoopStart) {
        keepLoopStart(job);
        if (stop < job.target)
            return false;
    }
    // The live song got there first: a row ahead of it now, unless the loop brings the row back.
    const bool comesAround = looping() && job.row >= loopFrom && job.row < loopTo;
    if (job.use == Use::follow && live && !job.atLoopEnd && !comesAround && rowOf(live->synth) >= job.row) {
        aimFollow(job);
        return false;
    }
    if (job.use == Use::loopStart) {
        // A version still to take over keeps its loop's start until it does.
        (!live || job.slot->song == live->song ? loopState : pendingLoop) = job.slot;
        job = Preparation();
    } else if (job.use == Use::jump || !live) {
        live = job.slot;
        job = Preparation();
        adoptPendingLoop();
    } else {
        job.ready = true;
    }
    return true;
}

}  // namespace

// Mixes what is being prepared silently for at most `budgetFrames` frames: 1 once nothing is left
// to do (a jump or loop state in place, a follow state waiting for its row), 0 while work remains.
extern "C" EMSCRIPTEN_KEEPALIVE int32_t pgAdvance(int32_t budgetFrames)
{
    const bool changed = advance(change, budgetFrames);
    return changed && advance(loopStart, budgetFrames) ? 1 : 0;
}

// The loop: rows `from` to `to` - 1 again and again (its start state comes from pgPrepare with
// use 2); `to` at or before `from` ends it.
extern "C" EMSCRIPTEN_KEEPALIVE void pgSetLoop(int32_t from, int32_t to)
{
    loopFrom = from;
    loopTo = to;
    loopState = pendingLoop = nullptr;
    loopStart = Preparation();
    if (change.use == Use::follow)
        change = Preparation();  // its place was chosen for the old loop: the page sends the version again
}

extern "C" EMSCRIPTEN_KEEPALIVE void pgSetMuted(uint32_t tracks)
{
    mutedTracks = tracks;
    for (Slot& slot : slots)
        applyMutes(slot.synth);
}

// Silence, and nothing prepared.
extern "C" EMSCRIPTEN_KEEPALIVE void pgStop()
{
    live = loopState = pendingLoop = nullptr;
    change = loopStart = Preparation();
}

namespace {

// The row at which entry `entry` of track `track` first plays, or -1 when it never does.
int64_t entryStartRow(const SynthState& st, int track, int entry)
{
    int64_t row = 0;
    for (int k = 0; k < entry; k++) {
        if (st.tracks[track][k] < 0)
            return -1;  // a loop or the end comes first
        row += patternRows(st.patterns[st.tracks[track][k]]);
    }
    return entry < trackSlots && st.tracks[track][entry] != endMarker ? row : -1;
}

bool holds(const TextSpan& span, int32_t at)
{
    return span.offset >= 0 && at >= span.offset && at <= span.offset + span.length;
}

bool within(const TextSpan& span, int32_t from, int32_t to)
{
    return span.offset >= 0 && span.offset >= from && span.offset < to;
}

}  // namespace

// The row at which the text at byte `at` of version `song` is first heard: a track entry, or a row
// of a pattern that a played track reaches; the line `lineFrom` .. `lineTo` (bytes) names the
// track or pattern when the cursor stands between fields. -1 when none is: pgRowReason says why.
// Any record of the version will do (mixing leaves its tables and places as parsed); `text` is
// parsed only when none is left.
extern "C" EMSCRIPTEN_KEEPALIVE int32_t pgRowAt(const char* text, int32_t song, int32_t at, int32_t lineFrom, int32_t lineTo)
{
    const Slot* version = checked && checked->song == song ? checked : nullptr;
    for (const Slot& slot : slots)
        if (!version && slot.song == song)
            version = &slot;
    if (!version) {
        pgCheck(text, song);
        version = checked;
    }
    rowReason = "the song as it stands is refused";
    if (!version)
        return -1;
    const SynthState& st = version->synth.state;
    const SongPlaces& places = version->places;
    const int played = playedChannels(version->synth);
    for (int t = 0; t < channelSlots; t++) {
        int found = -1;
        bool onLine = false;
        for (int e = 0; e < trackSlots && st.tracks[t][e] != endMarker; e++) {
            onLine = onLine || within(places.entries[t][e], lineFrom, lineTo);
            if (found < 0 && holds(places.entries[t][e], at))
                found = e;
        }
        if (!onLine)
            continue;
        const int entry = found < 0 ? 0 : found;
        const int64_t row = t >= 1 && t < played ? entryStartRow(st, t, entry) : -1;
        if (t < 1 || t >= played)
            rowReason = "track " + std::to_string(t) + " is not played";
        else if (row < 0)
            rowReason = "entry " + std::to_string(entry + 1) + " of track " + std::to_string(t) + " is never reached";
        return row > INT32_MAX ? -1 : int32_t(row);
    }
    for (int p = 0; p < patternCount; p++) {
        int rowInPattern = -1, rows = 0;
        bool onLine = false;
        for (int k = 0; k < patternSlots && st.patterns[p][k] != endMarker; k += rowSlots(st.patterns[p][k]), rows++) {
            onLine = onLine || within(places.slots[p][k], lineFrom, lineTo);
            const bool argument = rowSlots(st.patterns[p][k]) == 2 && k + 1 < patternSlots;
            if (rowInPattern < 0 && (holds(places.slots[p][k], at) || (argument && holds(places.slots[p][k + 1], at))))
                rowInPattern = rows;
        }
        if (!onLine)
            continue;
        int64_t best = -1;
        for (int t = 1; t < played; t++)
            for (int e = 0; e < trackSlots && st.tracks[t][e] >= 0; e++) {
                const int64_t start = st.tracks[t][e] == p ? entryStartRow(st, t, e) : -1;
                const int64_t row = start + (rowInPattern < 0 ? 0 : rowInPattern);
                if (start >= 0 && (best < 0 || row < best))
                    best = row;
            }
        if (best < 0)
            rowReason = "pattern " + std::to_string(p) + " is not played by any track";
        return best > INT32_MAX ? -1 : int32_t(best);
    }
    rowReason = "the cursor is not on a pattern or track line";
    return -1;
}

extern "C" EMSCRIPTEN_KEEPALIVE const char* pgRowReason()
{
    return rowReason.c_str();
}

// The next device buffer: pgDeviceBuffer (big-endian bytes), pgLeft and pgRight (the same
// samples as floats of Web Audio, s / 32768), pgInfo (what it played).
extern "C" EMSCRIPTEN_KEEPALIVE void pgRender()
{
    info.takeoverFrame = -1;
    info.takeoverRow = -1;
    info.loopReturns = 0;
    info.loopFrame = -1;
    if (live)
        mixLive(deviceBuffer, deviceBufferFrames);
    else
        std::memset(deviceBuffer, 0, sizeof deviceBuffer);
    int32_t peak = 0, clipped = 0;
    for (int i = 0; i < deviceBufferFrames; i++) {
        const int16_t l = int16_t(uint16_t(deviceBuffer[4 * i] << 8 | deviceBuffer[4 * i + 1]));
        const int16_t r = int16_t(uint16_t(deviceBuffer[4 * i + 2] << 8 | deviceBuffer[4 * i + 3]));
        left[i] = float(l) * 0x1p-15f;
        right[i] = float(r) * 0x1p-15f;
        for (const int32_t m : {l < 0 ? -l : int32_t(l), r < 0 ? -r : int32_t(r)}) {
            peak = m > peak ? m : peak;
            clipped += m >= maxSampleMagnitude;  // a sum at or beyond the clip
        }
    }
    info.peak = peak;
    info.clipped = clipped;
    info.song = live ? live->song : -1;
    info.loopReady = looping() && live && loopState && loopState->song == live->song;
    if (live) {
        const SynthState& st = live->synth.state;
        const int32_t counter = live->synth.sampleCounter.load(std::memory_order_relaxed);
        info.row = (counter - 1) / st.rowLength;
        info.rowFrames = st.rowLength;
        info.played = playedChannels(live->synth);
        std::memcpy(info.trackPos, st.trackPos, sizeof info.trackPos);
        std::memcpy(info.patternPos, st.patternPos, sizeof info.patternPos);
        describePlaces(*live);
    }
}

extern "C" EMSCRIPTEN_KEEPALIVE const uint8_t* pgDeviceBuffer()
{
    return deviceBuffer;
}

extern "C" EMSCRIPTEN_KEEPALIVE const float* pgLeft()
{
    return left;
}

extern "C" EMSCRIPTEN_KEEPALIVE const float* pgRight()
{
    return right;
}

extern "C" EMSCRIPTEN_KEEPALIVE const BufferInfo* pgInfo()
{
    return &info;
}

// The fields of pgInfo: how many, and field i's name, byte offset and number of 32-bit words.
extern "C" EMSCRIPTEN_KEEPALIVE int32_t pgInfoFieldCount()
{
    return int32_t(sizeof infoFields / sizeof infoFields[0]);
}

extern "C" EMSCRIPTEN_KEEPALIVE const char* pgInfoFieldName(int32_t i)
{
    return infoFields[i].name;
}

extern "C" EMSCRIPTEN_KEEPALIVE int32_t pgInfoFieldOffset(int32_t i)
{
    return infoFields[i].offset;
}

extern "C" EMSCRIPTEN_KEEPALIVE int32_t pgInfoFieldWords(int32_t i)
{
    return infoFields[i].words;
}

// The renderer's WAV of a song, buffer by buffer, in a record of its own: as long as the renderer
// makes it by default (the demo's length in whole buffers). pgWavStart parses (0, or the refusal),
// pgWavNext mixes the next buffer into pgDeviceBuffer as little-endian samples.
extern "C" EMSCRIPTEN_KEEPALIVE int32_t pgWavStart(const char* text)
{
    live = &slots[0];
    return startSong(slots[0], text, 0);
}

extern "C" EMSCRIPTEN_KEEPALIVE const uint8_t* pgWavHeader()
{
    static uint8_t header[wavHeaderBytes];
    fillWavHeader(header, uint32_t(int64_t(timelineEndBuffers) * deviceBufferBytes));
    return header;
}

extern "C" EMSCRIPTEN_KEEPALIVE int32_t pgWavBuffers()
{
    return timelineEndBuffers;
}

extern "C" EMSCRIPTEN_KEEPALIVE void pgWavNext()
{
    fillAudioBuffer(slots[0].synth, deviceBuffer, deviceBufferBytes);
    for (int i = 0; i < deviceBufferBytes; i += 2) {
        const uint8_t high = deviceBuffer[i];
        deviceBuffer[i] = deviceBuffer[i + 1];
        deviceBuffer[i + 1] = high;
    }
}
