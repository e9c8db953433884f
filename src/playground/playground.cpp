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

#include "renderspan.h"
#include "songlint.h"
#include "synth.h"
#include "visuals.h"
#include "wav.h"

namespace {

enum class Use : int32_t { jump = 0, follow = 1, loopStart = 2 };

// A record and the song version it plays (ids are the page's, one per text it sent).
struct Slot {
    Synth synth;
    int32_t song = -1;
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

// live, the loop's start for it and for the version to come, two preparations, the checks' scratch.
Slot slots[6];
Slot* live = nullptr;        // what pgRender mixes; nullptr: silence
Slot* loopState = nullptr;   // the loop's start of the live version, copied into `live` at the loop's end
Slot* pendingLoop = nullptr; // the loop's start of a version still to take over
Preparation change;          // a jump or a follow state
Preparation loopStart;       // a loop's start being made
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
    int32_t trackPos[channelSlots];
    int32_t patternPos[channelSlots];
};

BufferInfo info;
uint8_t deviceBuffer[deviceBufferBytes];  // big-endian, as the desktop's device gets it
float left[deviceBufferFrames], right[deviceBufferFrames];

Slot* freeSlot()
{
    for (Slot& slot : slots)
        if (&slot != live && &slot != loopState && &slot != pendingLoop && &slot != change.slot &&
            &slot != loopStart.slot)
            return &slot;
    return nullptr;  // never: at most five slots are held between calls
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
    const int32_t status = parseSong(slot.synth, copy.data());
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
extern "C" EMSCRIPTEN_KEEPALIVE int32_t pgCheck(const char* text)
{
    Slot* scratch = freeSlot();
    const int32_t status = startSong(*scratch, text, -1);
    warnings = status == 0 ? lintSong(text) : std::vector<SongWarning>();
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
    Slot* slot = freeSlot();
    const int32_t status = startSong(*slot, text, song);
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
        info.played = playedChannels(live->synth);
        std::memcpy(info.trackPos, st.trackPos, sizeof info.trackPos);
        std::memcpy(info.patternPos, st.patternPos, sizeof info.patternPos);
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

// 32-bit words of pgInfo before its two tables of channelSlots words.
extern "C" EMSCRIPTEN_KEEPALIVE int32_t pgInfoWords()
{
    return int32_t(offsetof(BufferInfo, trackPos) / sizeof(int32_t));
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

// The tools' own words for a song, whether it plays or not: its warnings (read through
// pgWarningCount, pgWarningLine and pgWarningText) and, for a refused song, what the renderer
// adds to its refusal line (pgError then holds the refusal; "" for a song that plays).
namespace {
int64_t lintSampleFloats = 0;  // the sample memory the song last linted takes
}  // namespace

extern "C" EMSCRIPTEN_KEEPALIVE const char* pgLint(const char* text)
{
    static std::string hint;
    Slot& scratch = *freeSlot();
    const int32_t status = startSong(scratch, text, -1);
    lintSampleFloats = scratch.synth.samplePoolUsed + scratch.synth.spillUsed;
    warnings = lintSong(text);
    hint = status == 0 ? std::string() : refusalHint(warnings, lastError);
    return hint.c_str();
}

namespace {
RenderSpan wavSpan;
int64_t wavLeft = 0;  // frames of the span still to write
}  // namespace

// The renderer's WAV of a song for the same choices: `fromRow`, `toRow` (-1: none) as --from and
// --to, `silenced` the tracks left out (bit n: track n) as --mute and --solo leave them. 0 and the
// record mixed silently up to the span's first frame; or the refusal, or a choice that does not
// fit the song, in pgError. Then pgWavSpanHeader and pgWavNext for every buffer (pgWavSpanBytes
// says how many of its bytes count).
extern "C" EMSCRIPTEN_KEEPALIVE int32_t pgWavSpan(const char* text, int32_t fromRow, int32_t toRow, uint32_t silenced)
{
    Synth& s = slots[0].synth;
    const int32_t status = startSong(slots[0], text, 0);
    if (status != 0)
        return status;
    // The song's end is found with every track heard, as the renderer finds it.
    for (uint8_t& muted : s.channelMuted)
        muted = 0;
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
    wavLeft = wavSpan.end - wavSpan.first;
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

namespace {
// Bytes of sample memory the song last given to pgLint takes, and the pool of the demo's page
// (which does not grow): a song that needs more plays here but not there.
extern "C" EMSCRIPTEN_KEEPALIVE double pgSampleBytes()
{
    return double(lintSampleFloats * int64_t(sizeof(float)));
}

extern "C" EMSCRIPTEN_KEEPALIVE double pgDemoPoolBytes()
{
    return double(samplePoolFloats * int64_t(sizeof(float)));
}

// The page's memory grows: its records take the desktop's 64 MiB of sample memory when a song
// needs it, the first 4 from their pools.
[[maybe_unused]] const bool sampleMemoryGrows = (sampleSpillFloats = sampleMemoryFloats - samplePoolFloats, true);
}  // namespace
