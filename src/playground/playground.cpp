// The song playground's engine, compiled to WebAssembly for its worker: the synthesizer's session
// (versions, jumps, loops, mutes, kept states) behind the calls the page's worker makes, the
// buffers it mixes with what they played and where that stands in the text, and the WAV file.
// SPDX-License-Identifier: MIT
//
// Everything here runs on one thread, the page's audio worker, which calls in turns: a buffer for
// the audio output (pgRender), then a slice of preparation (pgWork). The rules of what is heard
// are the session's, and so is the word on what a buffer played: this file passes the session's
// events on to the page.
#include <emscripten.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "renderspan.h"
#include "session.h"
#include "songlint.h"
#include "synth.h"
#include "demo_length.h"
#include "wav.h"

namespace {

// The kept states' memory in the page: the page's whole memory stays well within a phone's.
constexpr int64_t keptStatesBytes = int64_t(32) << 20;

Session* session = nullptr;
std::string lastError;
std::string rowReason;
std::vector<SongWarning> warnings;
int64_t lastSampleFloats = 0;  // the sample memory of the version last accepted
int32_t lastPlayed = 0;        // and its tracks 1 .. lastPlayed-1 play

Session& theSession()
{
    if (!session) {
        SessionLimits limits;
        limits.keptBytes = keptStatesBytes;
        session = newSession(limits);
    }
    return *session;
}

struct BufferInfo {
    int32_t song;           // the version heard at the buffer's end, 0 for none
    int32_t row;            // the row being played at the buffer's end (the last begun)
    int32_t frame;          // the frame of its song after the buffer's last (the picture's position)
    int32_t played;         // tracks 1 .. played-1 play
    int32_t jumped;         // 1: a jump (a play from a row) landed in the buffer
    int32_t takeoverFrame;  // the frame of this buffer where a new version took over, or -1
    int32_t takeoverAt;     // the frame of its song it took over at
    int32_t takeoverRow;    // the row that frame lies in
    int32_t loopReturns;    // how often the loop went back to its start in this buffer
    int32_t loopFrame;      // the frame of this buffer where it first did, or -1
    int32_t peak;           // largest sample magnitude
    int32_t clipped;        // samples at the clipping limit
    int32_t rowFrames;      // frames of a row of the version heard (its tempo)
    int32_t waiting;        // 1: silent until a loop's start is ready
    int32_t waitFrom;       // the frame of this buffer from which it is silent for that, or -1
    int32_t ended;          // 1: the song has ended by itself
    int32_t pending;        // what is being prepared: 0 nothing, 1 a jump, 2 a version, 3 a loop's start
    int32_t pendingVersion; // the version it is for
    int32_t pendingRow;     // a jump's row, -1 for a version that follows
    int32_t pendingDone;    // frames mixed for it, of pendingTotal
    int32_t pendingTotal;
    int32_t keptStates;     // kept states of the version heard, their memory and interval
    int32_t keptBytes;
    int32_t keptEveryRows;
    int32_t keptUpToRow;    // rows 0 .. keptUpToRow are covered by kept states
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
    INFO_FIELD(song, 1), INFO_FIELD(row, 1), INFO_FIELD(frame, 1), INFO_FIELD(played, 1), INFO_FIELD(jumped, 1), INFO_FIELD(takeoverFrame, 1),
    INFO_FIELD(takeoverAt, 1), INFO_FIELD(takeoverRow, 1), INFO_FIELD(loopReturns, 1), INFO_FIELD(loopFrame, 1),
    INFO_FIELD(peak, 1), INFO_FIELD(clipped, 1), INFO_FIELD(rowFrames, 1), INFO_FIELD(waiting, 1), INFO_FIELD(waitFrom, 1),
    INFO_FIELD(ended, 1), INFO_FIELD(pending, 1), INFO_FIELD(pendingVersion, 1), INFO_FIELD(pendingRow, 1),
    INFO_FIELD(pendingDone, 1), INFO_FIELD(pendingTotal, 1), INFO_FIELD(keptStates, 1), INFO_FIELD(keptBytes, 1),
    INFO_FIELD(keptEveryRows, 1), INFO_FIELD(keptUpToRow, 1), INFO_FIELD(trackPos, channelSlots), INFO_FIELD(patternPos, channelSlots),
    INFO_FIELD(pattern, channelSlots), INFO_FIELD(patternRow, channelSlots), INFO_FIELD(entryAt, channelSlots),
    INFO_FIELD(entryLength, channelSlots), INFO_FIELD(rowAt, channelSlots), INFO_FIELD(rowLength, channelSlots),
};
#undef INFO_FIELD

BufferInfo info;
uint8_t deviceBuffer[deviceBufferBytes];  // big-endian, as the desktop's device gets it
float left[deviceBufferFrames], right[deviceBufferFrames];
SessionEvents events;
int32_t rowPlayed = 0;     // the row of the last row start (or turn) told
int64_t framePlayed = 0;   // the frame after the last one mixed, as the events tell it
bool silentPlayed = true;  // nothing mixed yet, a loop's wait or the end

int32_t clamp32(int64_t value)
{
    return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : int32_t(value);
}

bool holds(const TextPlace& place, int32_t at)
{
    return place.offset >= 0 && at >= place.offset && at <= place.offset + place.length;
}

bool within(const TextPlace& place, int32_t from, int32_t to)
{
    return place.offset >= 0 && place.offset >= from && place.offset < to;
}

// What each track of the version heard plays now, and where that stands in its text.
void describePlaces(const SessionStatus& st)
{
    const Synth* record = versionRecord(*session, st.heardVersion);
    const SongRowMap* rows = versionRowMap(*session, st.heardVersion);
    for (int t = 0; t < channelSlots; t++) {
        info.pattern[t] = info.patternRow[t] = info.entryAt[t] = info.rowAt[t] = -1;
        info.entryLength[t] = info.rowLength[t] = 0;
        const int32_t entry = st.trackPos[t], slotAt = st.patternPos[t];
        if (!record || t == 0 || t >= info.played || entry < 0 || entry >= trackSlots ||
            record->state.tracks[t][entry] < 0)
            continue;
        const int32_t p = record->state.tracks[t][entry];
        const TextPlace entryText = entryPlace(*session, st.heardVersion, t, entry);
        info.pattern[t] = p;
        info.entryAt[t] = entryText.offset;
        info.entryLength[t] = entryText.length;
        const int32_t* slots = record->state.patterns[p];
        // After vol or sld the sequencer stands on the argument: the row starts at the command.
        const int32_t row = slotRow(*rows, p, slotAt);
        if (row < 0)
            continue;
        const int32_t start = rowFirstSlot(*rows, p, row);
        info.patternRow[t] = row;
        const TextPlace first = slotPlace(*session, st.heardVersion, p, start);
        TextPlace last = first;
        if (rowSlots(slots[start]) == 2 && start + 1 < patternSlots) {
            const TextPlace argument = slotPlace(*session, st.heardVersion, p, start + 1);
            if (argument.offset >= 0)
                last = argument;
        }
        info.rowAt[t] = first.offset;
        info.rowLength[t] = first.offset < 0 ? 0 : last.offset + last.length - first.offset;
    }
}

// What the session told of the buffer, at its frame `offset`.
void note(const SessionEvent& e, int32_t offset)
{
    framePlayed = e.frame;
    silentPlayed = e.kind == SessionEventKind::waiting || e.kind == SessionEventKind::end;
    switch (e.kind) {
    case SessionEventKind::takeOver:
        info.takeoverFrame = offset;
        info.takeoverAt = clamp32(e.frame);
        info.takeoverRow = e.row;
        break;
    case SessionEventKind::jumpLanded:
        info.jumped = 1;
        break;
    case SessionEventKind::loopReturn:
        if (info.loopReturns++ == 0)
            info.loopFrame = offset;
        break;
    case SessionEventKind::waiting:
        if (info.waitFrom < 0)
            info.waitFrom = offset;
        return;  // silent from here: the row played last stays
    case SessionEventKind::end:
        return;
    case SessionEventKind::resume:
    case SessionEventKind::rowStart:
        break;
    }
    rowPlayed = e.row;
}

}  // namespace

// Parses `text` as the next version of the song: its number (from 1), or 0 when it is refused
// (pgError says why, with the renderer's hint). A version accepted while one plays takes over as soon as its state is known
// exactly; while a jump is pending it keeps the jump's row. Either way pgWarningCount,
// pgWarningLine and pgWarningText give its warnings.
extern "C" EMSCRIPTEN_KEEPALIVE uint32_t pgSubmit(const char* text)
{
    const uint32_t version = submitVersion(theSession(), text, std::strlen(text));
    // The renderer's words: the warnings of a refused song too, and the hint its refusal line adds.
    warnings = version ? lintReports(keepReports(*session, version)) : lintSong(text);
    if (version == 0) {
        const std::string refusal = sessionRefusal(*session);
        lastError = refusal + refusalHint(warnings, refusal);
    }
    const Synth* record = versionRecord(*session, version);
    lastSampleFloats = record ? record->samplePoolUsed : 0;
    lastPlayed = record ? playedChannels(*record) : 0;
    return version;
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

// Plays the newest version from `row` once its state there is ready: 0, or songRejected when the
// row lies beyond the frame counter's reach (pgError says so).
extern "C" EMSCRIPTEN_KEEPALIVE int32_t pgJump(uint32_t version, int32_t row)
{
    const Synth* record = versionRecord(theSession(), version);
    const int64_t rowLength = record ? record->state.rowLength : 1;
    const int64_t lastRow = (int64_t(INT32_MAX) - deviceBufferFrames) / rowLength;
    if (row > lastRow) {
        lastError = "row " + std::to_string(row) + " lies beyond the " + std::to_string(lastRow) +
                    " rows that the frame counter reaches";
        return songRejected;
    }
    jumpTo(*session, row);
    return 0;
}

// One slice of preparation, at most `frames` frames mixed silently: 1 while a jump or a version
// is still pending or a loop waits for its start, 0 once what was asked for is in place (the
// session may still have background work: pgBackground).
extern "C" EMSCRIPTEN_KEEPALIVE int32_t pgWork(int32_t frames)
{
    workSession(theSession(), frames);
    const SessionStatus st = sessionStatus(*session);
    return st.pending == PendingKind::jump || st.pending == PendingKind::version || st.waiting ? 1 : 0;
}

// 1 while the session has any work left (kept states, the song's end, a loop's start).
extern "C" EMSCRIPTEN_KEEPALIVE int32_t pgBackground(int32_t frames)
{
    return workSession(theSession(), frames) ? 1 : 0;
}

// How far the preparation of what was asked for has come: frames mixed for it (`total` 0) or to
// mix in all (`total` 1).
extern "C" EMSCRIPTEN_KEEPALIVE int32_t pgProgress(int32_t total)
{
    const SessionStatus st = sessionStatus(theSession());
    return clamp32(total ? st.pendingTotal : st.pendingDone);
}

// The loop: rows `from` to `to` - 1 again and again; `to` at or before `from` ends it.
extern "C" EMSCRIPTEN_KEEPALIVE void pgSetLoop(int32_t from, int32_t to)
{
    setLoop(theSession(), from, to);
}

extern "C" EMSCRIPTEN_KEEPALIVE void pgSetMuted(uint32_t tracks)
{
    setMuted(theSession(), tracks);
}

// Forgets what is pending (the page stopped).
extern "C" EMSCRIPTEN_KEEPALIVE void pgCancel()
{
    cancelPending(theSession());
}

// The row at which byte `at` of version `version`'s text is first heard: a track entry, or a row
// of a pattern that a played track reaches; the line `lineFrom` .. `lineTo` (bytes) names the
// track or pattern when the cursor stands between fields. -1 when none is: pgRowReason says why.
extern "C" EMSCRIPTEN_KEEPALIVE int32_t pgRowAt(uint32_t version, int32_t at, int32_t lineFrom, int32_t lineTo)
{
    const Synth* record = versionRecord(theSession(), version);
    rowReason = "the song as it stands is refused";
    if (!record)
        return -1;
    const SynthState& st = record->state;
    const SongRowMap& rows = *versionRowMap(*session, version);
    const int played = rows.played;
    for (int t = 0; t < channelSlots; t++) {
        int found = -1;
        bool onLine = false;
        for (int e = 0; e < trackSlots && st.tracks[t][e] != endMarker; e++) {
            const TextPlace place = entryPlace(*session, version, t, e);
            onLine = onLine || within(place, lineFrom, lineTo);
            if (found < 0 && holds(place, at))
                found = e;
        }
        if (!onLine)
            continue;
        const int entry = found < 0 ? 0 : found;
        int64_t row = entryFirstRow(rows, t, entry);
        // A track's loop starts it again: its first entry is heard next.
        if (row < 0 && t >= 1 && t < played && st.tracks[t][entry] == loopMarker)
            row = passRows(rows, t);
        if (t < 1 || t >= played)
            rowReason = "track " + std::to_string(t) + " is not played";
        else if (row < 0)
            rowReason = "entry " + std::to_string(entry + 1) + " of track " + std::to_string(t) + " is never reached";
        return row > INT32_MAX ? -1 : int32_t(row);
    }
    for (int p = 0; p < patternCount; p++) {
        int rowInPattern = -1;
        bool onLine = false;
        for (int k = 0; k < patternSlots && st.patterns[p][k] != endMarker; k += rowSlots(st.patterns[p][k])) {
            const TextPlace place = slotPlace(*session, version, p, k);
            onLine = onLine || within(place, lineFrom, lineTo);
            const bool argument = rowSlots(st.patterns[p][k]) == 2 && k + 1 < patternSlots;
            if (rowInPattern < 0 && (holds(place, at) || (argument && holds(slotPlace(*session, version, p, k + 1), at))))
                rowInPattern = slotRow(rows, p, k);  // -1 in a pattern no played track reaches
        }
        if (!onLine)
            continue;
        int64_t best = -1;
        for (int t = 1; t < played; t++)
            for (int e = 0; e < trackSlots && st.tracks[t][e] >= 0; e++) {
                const int64_t start = st.tracks[t][e] == p ? entryFirstRow(rows, t, e) : -1;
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
// samples as floats of Web Audio, s / 32768), pgInfo (what it played, as the session told it:
// where a version took over, a jump landed, the loop went back, the output fell silent).
extern "C" EMSCRIPTEN_KEEPALIVE void pgRender()
{
    Session& s = theSession();
    info.takeoverFrame = info.takeoverAt = info.takeoverRow = -1;
    info.jumped = 0;
    info.loopReturns = 0;
    info.loopFrame = -1;
    info.waitFrom = sessionStatus(s).waiting ? 0 : -1;
    for (int32_t done = 0; done < deviceBufferFrames;) {
        const int32_t mixed = mixSession(s, deviceBuffer + deviceFrameBytes * done, deviceBufferFrames - done, &events);
        int32_t at = 0;  // this call's frame where the last event put the position
        for (int32_t i = 0; i < events.count; i++) {
            at = events.list[i].offset;
            note(events.list[i], done + at);
        }
        if (!silentPlayed)
            framePlayed += mixed - at;
        done += mixed;
    }
    const SessionStatus st = sessionStatus(s);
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
    info.song = int32_t(st.heardVersion);
    info.rowFrames = st.rowLength;
    info.row = rowPlayed;
    info.frame = clamp32(framePlayed);
    info.played = st.playedChannels;
    info.waiting = st.waiting;
    info.ended = st.ended;
    info.pending = int32_t(st.pending);
    info.pendingVersion = int32_t(st.pendingVersion);
    info.pendingRow = st.pendingRow;
    info.pendingDone = clamp32(st.pendingDone);
    info.pendingTotal = clamp32(st.pendingTotal);
    info.keptStates = st.keptStates;
    info.keptBytes = clamp32(st.keptBytes);
    info.keptEveryRows = st.keptEveryRows;
    info.keptUpToRow = st.keptUpToRow;
    std::memcpy(info.trackPos, st.trackPos, sizeof info.trackPos);
    std::memcpy(info.patternPos, st.patternPos, sizeof info.patternPos);
    describePlaces(st);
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

namespace {
Synth* wavSynth = nullptr;  // the WAV file's own record (the page renders it in a second worker)
std::vector<char> wavText;
}  // namespace

// The renderer's WAV of a song, buffer by buffer, in a record of its own: as long as the renderer
// makes it by default (the demo's length in whole buffers). pgWavStart parses (0, or the refusal),
// pgWavNext mixes the next buffer into pgDeviceBuffer as little-endian samples. `sampleBytes`: the
// song's sample memory when the page knows it (the audio worker's check), else 0; the worker's
// memory then stays near the song's own.
extern "C" EMSCRIPTEN_KEEPALIVE int32_t pgWavStart(const char* text, int32_t sampleBytes)
{
    if (!wavSynth)
        wavSynth = new Synth;
    wavText.assign(text, text + std::strlen(text) + 1);  // the parser cuts its text in place
    initSynth(*wavSynth, deviceRate);
    reserveSamplePool(*wavSynth, sampleBytes / int32_t(sizeof(float)));
    std::memset(wavSynth->channelMuted, 0, sizeof wavSynth->channelMuted);  // initSynth keeps a record's mutes
    const int32_t status = parseSong(*wavSynth, wavText.data());
    if (status != 0)
        lastError = wavSynth->songError;
    return status;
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
    fillAudioBuffer(*wavSynth, deviceBuffer, deviceBufferBytes);
    for (int i = 0; i < deviceBufferBytes; i += 2) {
        const uint8_t high = deviceBuffer[i];
        deviceBuffer[i] = deviceBuffer[i + 1];
        deviceBuffer[i + 1] = high;
    }
}

// Bytes of sample memory the version last accepted takes, and the pool of the demo's page (which
// does not grow): a song that needs more plays here but not there.
extern "C" EMSCRIPTEN_KEEPALIVE double pgSampleBytes()
{
    return double(lastSampleFloats * int64_t(sizeof(float)));
}

// Tracks 1 .. this-1 of the version last accepted play (0: none was).
extern "C" EMSCRIPTEN_KEEPALIVE int32_t pgPlayed()
{
    return lastPlayed;
}

// The device's facts the page's script needs besides the bundled constants (the worker's classic
// script cannot import them): frames of a buffer, and bytes of a frame.
extern "C" EMSCRIPTEN_KEEPALIVE int32_t pgBufferFrames()
{
    return deviceBufferFrames;
}

extern "C" EMSCRIPTEN_KEEPALIVE int32_t pgFrameBytes()
{
    return deviceFrameBytes;
}

extern "C" EMSCRIPTEN_KEEPALIVE int32_t pgWavHeaderBytes()
{
    return wavHeaderBytes;
}

// Frames of a row at tempo `bpm`, by the parser's rule (0: no row plays at that tempo).
extern "C" EMSCRIPTEN_KEEPALIVE int32_t pgRowFrames(int32_t bpm)
{
    return tempoRowFrames(deviceRate, bpm);
}

extern "C" EMSCRIPTEN_KEEPALIVE double pgDemoPoolBytes()
{
    return double(int64_t(KU_DEMO_PAGE_POOL_MIB) << 20);
}

namespace {
RenderSpan wavSpan;
}  // namespace

// The renderer's WAV of a song for the same choices, in the WAV file's record: `fromRow`, `toRow`
// (-1: none) as --from and --to, `silenced` the tracks left out (bit n: track n) as --mute and
// --solo leave them. 0 and the record mixed silently up to the span's first frame; or the
// refusal, or a choice that does not fit the song, in pgError. Then pgWavSpanHeader and pgWavNext
// for every buffer (pgWavSpanBytes says how many of its bytes count). `sampleBytes` as pgWavStart's.
extern "C" EMSCRIPTEN_KEEPALIVE int32_t pgWavSpan(const char* text, int32_t fromRow, int32_t toRow, uint32_t silenced,
                                                 int32_t sampleBytes)
{
    const int32_t status = pgWavStart(text, sampleBytes);
    if (status != 0)
        return status;
    Synth& s = *wavSynth;
    // The song's end is found with every track heard (pgWavStart unmutes them), as the renderer finds it.
    const std::string problem = chooseRenderSpan(s, true, fromRow, toRow, 0, false, wavSpan);
    if (!problem.empty()) {
        lastError = problem;
        return songRejected;
    }
    for (int j = 0; j < channelSlots; j++)
        s.channelMuted[j] = uint8_t(silenced >> j & 1);
    static uint8_t scratch[deviceBufferBytes];
    for (int64_t at = 0; at < wavSpan.first; at += deviceBufferFrames)
        mixFrames(s, scratch, int32_t(wavSpan.first - at < deviceBufferFrames ? wavSpan.first - at : deviceBufferFrames));
    return 0;
}

extern "C" EMSCRIPTEN_KEEPALIVE const uint8_t* pgWavSpanHeader()
{
    static uint8_t header[wavHeaderBytes];
    fillWavHeader(header, uint32_t((wavSpan.end - wavSpan.first) * deviceFrameBytes));
    return header;
}

// Bytes of samples in the span's WAV file (after its header).
extern "C" EMSCRIPTEN_KEEPALIVE double pgWavSpanBytes()
{
    return double((wavSpan.end - wavSpan.first) * deviceFrameBytes);
}
