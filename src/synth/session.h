// The live session: one song heard while it is edited, jumped in, looped and muted; the player's and the playground's one engine.
// SPDX-License-Identifier: MIT
//
// WHAT IT IS. A Session plays versions of a song text. It decides everything about what is heard:
// when a new version takes over, where a jump lands, how a loop returns, what a muted channel does.
// Every byte it mixes equals, byte for byte, what `kusolvanta-render --raw --from ROW` (with the
// same --mute) writes for the version heard at that frame: exactness is never traded for speed.
//
// THREADS. A session belongs to ONE thread, the front end's worker (the player's audio worker,
// the playground's audio worker). Every function here is called from that thread only. The session
// does no I/O, starts no thread, takes no lock and calls nothing of the platform; the front end
// moves commands in and buffers out with its own queues. The worker alternates between:
//   mixSession   the next frames heard. Cheap: mixing, plus at most one copy of a kept state (a
//                loop returning) or one switch of records (a prepared state taking over).
//                It never prepares anything and never waits.
//   workSession  one slice of preparation: at most `frames` frames mixed silently (about
//                frames / 150 real-time seconds for the embedded song on one core; some channels
//                advanced alone count as that share of a frame), then it
//                returns. Call it whenever the output is full enough; not calling it loses nothing,
//                work only waits. Progress comes out in sessionStatus().
// Commands (submitVersion, jumpTo, setLoop, setMuted, cancelPending) return at once. submitVersion
// parses the text (a few milliseconds for the embedded song: the instruments are rendered then);
// parseText and offerVersion split it, so that a front end parses on a thread of its own.
//
// WHAT IT DID. mixSession fills the caller's fixed list with the events of the chunk, each at its
// frame: every row start, and every turn (a version taking over, a jump landing, the loop going
// back, the output falling silent or sounding again, the end). A front end draws from these alone:
// between two events the chunk is the render of the version named, frame after frame. A turn made
// between two chunks (by workSession or a command) is told at the next chunk's first frame.
//
// VERSIONS. Each accepted text is a version, numbered 1, 2, ... in the order submitted, parsed
// once into a record of its own. Its places (line, column and byte offset of every track entry and
// pattern slot, from that one parse), where every track stands at every row, and the parser's
// reports about it are kept with it; its end (for a song whose tracks all end) is searched in
// slices while it plays, never before its first sound. A refused text leaves everything as it
// was: what is heard, what is pending, the loop.
//
// ONE SET OF RULES.
//   - A new version (follow): it takes over at the frame being heard, as soon as its state there
//     is known exactly. If it plays the same as the heard version up to row D (same tempo, same
//     row events on every channel, and no instrument or smoothing changed on a channel that has
//     sounded before D), its state is the heard one's until D: when D is still ahead it takes over
//     at once, otherwise it starts from the kept state at or before D and mixes forward. Channels
//     are independent until they are summed, so D is found per channel: at the heard tempo, only
//     the channels changed before the playhead (or shortly after it) are mixed forward, alone,
//     from the kept state at or before their first difference; the others are taken from the
//     heard record at the frame where the version takes over.
//   - jumpTo(row): the state at that row of the newest version is prepared; until it is ready the
//     old position plays on; then output continues at the row. A version submitted while a jump
//     is pending keeps the jump's row.
//   - A loop A..B (rows A to B-1): when the heard frame reaches the start of row B, from a frame
//     before it, output continues at the start of row A, in the version heard then. It holds
//     across new versions: a version that comes while the loop plays gets its own state at A
//     before it takes over (at the heard tempo, only the channels it changed before A are mixed
//     for it; the others are the heard version's state at A). If the state at A of the heard
//     version is still not ready when B comes (a loop set just before B), output is silent until
//     it is: the loop never plays past B.
//     A loop set or moved while the playhead (a pending jump's row, else the row heard) is outside
//     A..B starts at A: it is a jump there. A later jump goes where it is asked, and the loop
//     holds it only when it lands before B. Cancelling never cancels a return the output waits for.
//     A kept state (the loop's start among them) serves only versions of the same row length and
//     the same channels played.
//   - Mute: channels whose bit is set add nothing to the sums and keep running exactly; takes
//     effect at the next mixed frame. Loops, jumps and versions keep it.
//   - End: a song whose tracks all end stops at its end (its last row, then its sound died away),
//     unless a loop holds it (the heard frame is before B): mixSession then gives silence and
//     sessionStatus says `ended`. A loop set that holds the playhead plays an ended song on.
//
// KEPT STATES AND MEMORY. The heard version's mix state (voices, echo lines, sequencer positions,
// counter: not the instruments) is kept at every `keptEveryRows`-th row, made in slices from row 0
// ahead of and behind the playhead. A jump starts from the nearest kept state at or before its row,
// so once the states are kept a jump costs at most keptEveryRows rows of silent mixing. The states
// never take more than SessionLimits::keptBytes: when the next would not fit, every other one is
// dropped and the interval doubles. A song whose tracks all end keeps none past its last row.
// Besides the kept states a session holds three records of the synthesizer (the heard one, one
// being prepared, one making kept states) and the parsed record of each version held (the heard
// one and at most one pending); a record's sample pool is the size its song needs (a parsed
// version's exactly, a record that plays versions in turn the largest of them).
#pragma once

#include "row_map.h"
#include "synth.h"

#include <cstddef>
#include <cstdint>

struct SessionLimits {
    int64_t keptBytes = int64_t(64) << 20;  // the kept states' memory at most (the page: 32 MiB)
    int32_t keptEveryRows = 8;              // the first interval between kept states (doubles as needed)
};

struct Session;

Session* newSession(const SessionLimits& limits = SessionLimits{});
void freeSession(Session* session);

// --- Versions ---------------------------------------------------------------------------------

// Parses `text` (any bytes; `length` of them, no NUL needed) as the next version. Returns its
// number (from 1), or 0 when the song is refused: sessionRefusal() then says why ("line 7: ...")
// and nothing else changes. The first version accepted starts playing at row 0 (unless a jump
// is pending); a later one takes over as the rules above say.
uint32_t submitVersion(Session& session, const char* text, size_t length);
// The same in two steps, so that the parsing (which renders the instruments: a song of 55 MiB of
// samples takes a fifth of a second) runs on any thread while another feeds the device. parseText
// never returns null; parsedRefusal says why a text was refused ("" when it parses). offerVersion
// is submitVersion with the parsing done: it takes `parsed` (and frees it) and costs little.
struct ParsedText;
ParsedText* parseText(const char* text, size_t length);
const char* parsedRefusal(const ParsedText& parsed);
void freeParsedText(ParsedText* parsed);
uint32_t offerVersion(Session& session, ParsedText* parsed);
const char* sessionRefusal(const Session& session);

// A place in a version's text: byte offset and length of a field, its line and column (both
// from 1, a column counted in bytes from the line's start). offset -1 where there is none.
struct TextPlace {
    int32_t offset;
    int32_t length;
    int32_t line;
    int32_t column;
};

// Where entry `entry` of track `track`, or slot `slot` of pattern `pattern`, stands in the text
// of `version` (the heard or the pending one; other versions are gone: offset -1).
TextPlace entryPlace(const Session& session, uint32_t version, int track, int entry);
TextPlace slotPlace(const Session& session, uint32_t version, int pattern, int slot);
// The track entry or pattern slot whose field holds byte `offset` of the version's text; false
// when none does. `isTrack` tells which kind; `number` is the track or pattern, `index` the entry
// or slot.
bool fieldAt(const Session& session, uint32_t version, int32_t offset, bool& isTrack, int& number, int& index);
// The row at which entry `entry` of track `track` first starts playing, or -1 when it never plays
// (after a loop, beyond the track's end, a track not played).
int64_t entryStartRow(const Session& session, uint32_t version, int track, int entry);
// Where every track of the version stands at every row (row_map.h), made when it was parsed;
// nullptr if the version is gone.
const SongRowMap* versionRowMap(const Session& session, uint32_t version);
// What the parser reported while reading the version (SongHook's reports, in the order met; the
// tokens point into storage the version keeps); nullptr and count 0 if the version is gone.
const SongReport* versionReports(const Session& session, uint32_t version, int& count);
// The parser's record of the version (its tempo, tracks, patterns), read-only; nullptr if gone.
const Synth* versionRecord(const Session& session, uint32_t version);

// --- Playing ----------------------------------------------------------------------------------

// COMMANDS are numbered 1, 2, ... in the order called, submitVersion included (a refused text too:
// its number is then SessionStatus::lastCommand). The others return their number. Jumps and
// versions wait for their state and are applied once mixing has told their landing (the event is in
// the chunk's list); the rest apply at once, though never ahead of a jump or version given before
// them. A row the frame counter cannot reach is a command that changes nothing.
uint32_t jumpTo(Session& session, int32_t row);
// Rows first .. end-1 repeat; end <= first (or first < 0) takes the loop away. Outside them,
// playing jumps to `first`.
uint32_t setLoop(Session& session, int32_t first, int32_t end);
// Bit j set: channel j is left out of the sums.
uint32_t setMuted(Session& session, uint32_t mask);
// Forgets a pending jump or version (what is heard goes on; a loop's return stays).
uint32_t cancelPending(Session& session);

// What mixing did, each at its frame in the chunk: the front ends draw from these alone.
enum class SessionEventKind : uint8_t {
    rowStart,    // row `row` of `version` begins
    takeOver,    // `version` is heard from here on, from its `frame`, following what played (or first)
    jumpLanded,  // output goes on at row `row` of `version`, as command `command` asked
    loopReturn,  // the loop's end came: output goes on at its first row, `row`
    resume,      // sound again from `frame`, where the end or a loop's wait stopped it (a loop set since)
    waiting,     // silent from here until the loop's start is ready
    end,         // the song ended by itself: silent from here (`frame`: its end, or later when the end
                 // was found after the playhead had passed it, in the silence that ends it)
};

struct SessionEvent {
    SessionEventKind kind;
    int32_t offset;    // the chunk's frame at which it happens (0 .. frames-1)
    uint32_t version;  // the version heard from there
    int64_t frame;     // its frame there (the frame of its render)
    int32_t row;       // the row that frame lies in
    uint32_t command;  // takeOver: the submitVersion's number; jumpLanded: the jumpTo's or setLoop's; else 0
};

// The caller's list, filled by mixSession. Events are listed in the order they happen; at one frame
// a takeover, jump, return, resume, wait or end comes before the row start.
constexpr int32_t sessionEventRoom = 32;
struct SessionEvents {
    SessionEvent list[sessionEventRoom];
    int32_t count = 0;
};

// Mixes the next `frames` frames heard, in the device's format (deviceFrameBytes a frame): silence
// before the first version, while a loop waits for its start, and after the song's end. `events`
// (may be null) gets what happened in them. Returns the frames mixed: all of them, unless the list
// filled (more row starts than it holds: a very fast tempo): mixing then stops before the frame of
// the first event that did not fit (a turn needs two places, for the row start at its frame), and
// the caller mixes the rest with another call, whose list begins with that event. Every event lies
// within the frames mixed. Nothing is lost or reordered; the output is the same however the frames
// are cut into calls.
int32_t mixSession(Session& session, uint8_t* out, int32_t frames, SessionEvents* events = nullptr);

// One slice of preparation: at most `frames` frames mixed silently (channels advanced alone count
// as their share of a frame). Returns true while work is
// left (a pending jump or version, a loop's start, kept states, the end search).
bool workSession(Session& session, int32_t frames);

// --- What the front end shows -------------------------------------------------------------------

enum class PendingKind { none, jump, version, loopStart };

struct SessionStatus {
    uint32_t heardVersion;          // 0 before the first version plays
    int64_t frame;                  // the heard version's frame mixed next (its render's frame number)
    int32_t rowLength;              // frames per row of the heard version
    int32_t playedChannels;         // channels 1 .. playedChannels-1 play
    int32_t trackPos[channelSlots];    // each channel's entry in its track (-1 not started, -2 done)
    int32_t patternPos[channelSlots];  // its slot in that entry's pattern
    float chanPos[channelSlots];       // its voice's place in its instrument's sample (negative: silent)
    float chanVolume[channelSlots];    // its volume
    bool waiting;                   // output is silent until a state is ready (a loop's start)
    bool ended;                     // the song has ended by itself
    PendingKind pending;            // what workSession is preparing first
    uint32_t pendingVersion;        // the version it is for
    int32_t pendingRow;             // the row a jump goes to, -1 for a version that follows
    int64_t pendingDone, pendingTotal;  // frames mixed and to mix for it (progress)
    int64_t endFrame;               // where the heard version ends: -1 not known yet, -2 never (it loops)
    int32_t keptStates;             // kept states of the heard version
    int32_t keptEveryRows;          // their interval now
    int64_t keptBytes;              // their memory now
    int32_t keptUpToRow;            // rows 0 .. keptUpToRow are covered by kept states
    uint32_t lastCommand;           // the last command's number (0 before any)
    uint32_t appliedCommand;        // every command up to this one is applied, and told (or was superseded)
};
SessionStatus sessionStatus(const Session& session);
