// The session's own record (versions, kept states, the records it mixes, what is pending) and what its files share: not for front ends.
// SPDX-License-Identifier: MIT
//
// The session is one implementation split by concern: session_versions.cpp builds versions and
// answers where things stand in them, session_differences.cpp finds where two versions differ,
// session_kept.cpp makes and restores exact states, session.cpp holds the rules and the commands.
#pragma once

#include "session.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

constexpr int64_t never = INT64_MAX;

struct Version {
    uint32_t number = 0;
    uint32_t command = 0;             // the submitVersion's command number
    std::string text;                 // as submitted
    std::vector<char> parsedText;     // the parser's copy, which songText points into
    std::unique_ptr<Synth> parsed;    // at frame 0, never mixed
    std::unique_ptr<SongPlaces> places;
    std::vector<int32_t> lineStarts;  // byte offset of each line's first byte
    std::vector<SongReport> reports;
    std::deque<std::string> tokens;   // what the reports' tokens point into
    SongRowMap rows;                  // where every track stands at every row
};
using VersionPtr = std::shared_ptr<Version>;

// What mixing changes, besides the echo lines.
struct Voices {
    float chanPos[channelSlots], chanStep[channelSlots], filterState[channelSlots], chanVolume[channelSlots],
        chanSlide[channelSlots];
    int32_t trackPos[channelSlots], patternPos[channelSlots];
    int8_t echoOn[channelSlots];
};

struct KeptState {
    int32_t row = 0;
    int32_t counter = 0;
    int32_t rowLength = 0, played = 0;  // of the version it was made in: its echo lines' length and count
    Voices voices;
    std::vector<float> echo;  // echo lines of channels 1 .. played-1, one after the other
    int64_t* account = nullptr;
    ~KeptState()
    {
        if (account)
            *account -= bytes();
    }
    int64_t bytes() const { return int64_t(sizeof *this) + int64_t(echo.size() * sizeof(float)); }
};
using KeptPtr = std::shared_ptr<const KeptState>;

// A record and the version whose state it holds (none: it holds nothing usable).
struct Record {
    std::unique_ptr<Synth> synth{new Synth};  // its pool grows to the largest song it holds
    VersionPtr version;
    // 0: every channel's state is the version's. Otherwise only the channels whose bit is set are
    // (a new version's changed channels, advanced alone); the others wait to be taken from the
    // heard record when the version takes over.
    uint32_t partial = 0;
    int64_t frame() const { return synth->sampleCounter.load(std::memory_order_relaxed); }
    // Holds the exact state of every channel in `channels` (0: of all channels).
    bool covers(uint32_t channels) const { return partial == 0 || (channels != 0 && (channels & ~partial) == 0); }
};

struct Target {
    PendingKind kind = PendingKind::none;
    VersionPtr version;
    int32_t row = -1;  // jump row; -1 follows what is heard
    // A version of another tempo follows by rows: it takes over at the start of this row of the
    // heard version, at the same row of its own (-1: not chosen yet).
    int32_t atRow = -1;
    int64_t startFrame = 0;  // where the preparation started, for progress
    bool loopReturn = false;  // the loop's return, asked for when its end came before its start was ready
    uint32_t jumpCommand = 0;  // the command that asked for the jump's row (0: the loop's return)
};


struct ParsedText {
    VersionPtr version;  // none when refused
    std::string refusal;
};

struct Session {
    SessionLimits limits;
    std::string refusal;
    uint32_t versions = 0;

    VersionPtr heard;
    Record live, prep, keeper;
    Target target;
    int32_t jumpBeforeFirst = -1;  // a jump asked for before any version
    uint32_t jumpBeforeFirstCommand = 0;

    uint32_t commands = 0;        // numbers given to commands so far
    uint32_t firstUnapplied = 0;  // the earliest command still waiting for its state, 0 none
    // A landing is applied once the mix has told it: until then the status names what it named.
    bool landingUntold = false;
    uint32_t appliedBeforeLanding = 0;
    // What the next mixed frame follows from, told at that frame: set where what is heard changes
    // between two frames (a takeover, a jump landing, the loop's return, a wait, sound again). A
    // later one before any frame is mixed replaces it: the earlier was never heard.
    bool announcing = false;
    SessionEventKind announced = SessionEventKind::takeOver;
    uint32_t announcedCommand = 0;

    int32_t loopFirst = -1, loopEnd = -1;
    KeptPtr loopState;        // of the heard version at loopFirst
    VersionPtr loopVersion;   // the version loopState belongs to
    KeptPtr nextLoopState;    // the loop's start in a pending version, made before it takes over
    VersionPtr nextLoopVersion;
    bool waiting = false;

    uint32_t muted = 0;

    std::map<int32_t, KeptPtr> kept;  // the heard version's states by row
    int32_t keptEvery = 8;
    int64_t keptBytes = 0;
    int32_t keptUpTo = -1;  // every multiple of keptEvery up to here is kept (or thinned away)

    int64_t endFrame = -1;  // -1 not known, -2 never
    SongEndWatch endWatch{};  // the end search's, on the keeper from the last row on; frame -1 before
    int64_t endSearchAt = -1;  // the keeper's frame when the end search last left it
    bool ended = false;

    // The first row where two versions may differ, as last worked out (see sharedFrames).
    struct Difference {
        VersionPtr from, to;
        int64_t horizon = 0, first = 0;
        int64_t firsts[channelSlots] = {};  // each channel's own, up to the horizon
        bool reachesHorizon = false;        // some channel is the same up to the horizon
    } difference;
};

inline int64_t rowFrames(const Version& v)
{
    return v.parsed->state.rowLength;
}

// A kept state serves a record of the same row length and channels played (see sameShape).
inline bool fits(const KeptState& state, const Synth& s)
{
    return state.rowLength == s.state.rowLength && state.played == playedChannels(s);
}

// --- Where two versions differ (session_differences.cpp) ---

// Frames of `from`'s version that are also exact for `to` (never when the same version; -1, not
// even frame 0, when their shapes differ), looked for up to `horizonFrames`. The last answer is
// kept: a preparation asks again at every slice.
int64_t sharedFrames(Session& session, const VersionPtr& from, const VersionPtr& to, int64_t horizonFrames);

// The channels of `to` (played, of the heard version's tempo) whose state at `frame` is not the
// heard version's: a new version changed them before it. 0 when no channel can be taken from the
// heard version as it stands (another tempo or other channels played, or every channel changed).
// A channel the same until `marginRows` rows after `frame` counts as changed too, so that the set
// still holds while the playhead moves on during the preparation.
uint32_t changedChannels(Session& session, const VersionPtr& to, int64_t frame, int64_t marginRows);

// --- Kept states, and records made from them (session_kept.cpp) ---

// A copy of the mix state `s` stands in (voices, echo lines, counter; not the instruments),
// counted in the session's kept bytes while it lives.
KeptPtr keep(Session& session, const Synth& s);

// `s` takes the kept state, every channel, and its frame.
void restore(Synth& s, const KeptState& state);

// The channels whose bit is set in `channels` take the kept state's; `s` stands at its frame.
void restoreChannels(Synth& s, const KeptState& state, uint32_t channels);

// Puts into `rec` the exact state of `version` nearest at or before `frame`, from whatever the
// session holds: the record itself, the other records, the kept states, the loop's start (the
// heard version's, or the one made for `version`), row 0.
// With `channels` set, only those channels' states need be exact (rec.partial becomes
// `channels`): the heard version's states then serve up to the first of their differences.
void seed(Session& session, Record& rec, const VersionPtr& version, int64_t frame, uint32_t channels = 0);

// Mixes `rec` silently toward `frame`, at most `budget` frames; returns the frames mixed.
int64_t mixToward(Record& rec, int64_t frame, int64_t budget);

// The next kept state's row, or -1 when the states reach far enough.
int32_t nextKeptRow(const Session& session);

// Keeps the keeper's state, thinning the states first if it would not fit.
void keepState(Session& session, int32_t row);

// One slice of the end search, on the keeper; returns frames mixed.
int64_t searchEnd(Session& session, int64_t budget);
