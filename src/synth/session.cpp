// The live session: versions of a song, the rules for taking over, jumping, looping and muting, kept states and the end search in slices.
// SPDX-License-Identifier: MIT
//
// A state of the mix is always made by mixing a record silently from an exact earlier state of
// the same sound: row 0 of a version, a kept state, or another record. Two versions share their
// states up to the first row where they differ (firstDifference), so a state of one serves the
// other up to there. session.h states the rules; this file is their one implementation.
#include "session.h"

#include "sequencer.h"
#include "voices.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int64_t never = INT64_MAX;
// Past the longest track's first pass, states are kept this far ahead of the playhead.
constexpr int64_t keptAheadRows = 256;
// A new version's channels that change within this many rows after the playhead are re-mixed
// with those changed behind it (see changedChannels).
constexpr int64_t changeMarginRows = 16;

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
    int64_t firstPassRows = 0;        // rows of its longest track up to its end or loop
    bool loops = false;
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

}  // namespace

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

namespace {

int64_t rowFrames(const Version& v)
{
    return v.parsed->state.rowLength;
}

// A state of one version serves another only when both have the same row length and play the
// same channels: the echo lines' length and count, and the mix's rows, are those. Not even row 0
// is shared otherwise.
bool sameShape(const Synth& a, const Synth& b)
{
    return a.state.rowLength == b.state.rowLength && playedChannels(a) == playedChannels(b);
}

bool fits(const KeptState& state, const Synth& s)
{
    return state.rowLength == s.state.rowLength && state.played == playedChannels(s);
}

// The first row at which the mix states of `a` and `b` may differ, or `horizon` if they do not
// before it: the tempo, the channels played, each row's event on each channel (and where it is
// read), and the smoothing and sample of each channel that has sounded. Channels are independent
// in the mix (only the sums join them), so each channel's own first row goes into `firsts`: a
// change of tempo or of the channels played is every channel's at row 0.
int64_t firstDifference(const Synth& a, const Synth& b, int64_t horizon, int64_t* firsts)
{
    const SynthState &x = a.state, &y = b.state;
    const int played = playedChannels(a);
    std::fill(firsts, firsts + channelSlots, horizon);
    if (x.rowLength != y.rowLength || played != playedChannels(b)) {
        std::fill(firsts, firsts + channelSlots, 0);
        return 0;
    }
    int64_t first = horizon;
    for (int j = 1; j < played; j++) {
        int64_t& own = firsts[j];
        if (x.filterCoef[j] != y.filterCoef[j])
            own = 0;
        const bool sameSample =
            x.instrumentLengths[j] == y.instrumentLengths[j] &&
            std::memcmp(x.instrumentSamples[j], y.instrumentSamples[j], sizeof(float) * size_t(x.instrumentLengths[j])) ==
                0;
        int32_t tx = -1, px = 0, ty = -1, py = 0;
        for (int64_t row = 0; row < own; row++) {
            const int32_t kx = advanceRow(x, j, tx, px), ky = advanceRow(y, j, ty, py);
            if (kx != ky || tx != ty || px != py) {
                own = row;
                break;
            }
            if (kx < 0)
                break;  // both finished: nothing more happens on this channel
            const int32_t* sx = x.patterns[x.tracks[j][tx]];
            const int32_t* sy = y.patterns[y.tracks[j][ty]];
            if (sx[kx] != sy[ky] || (rowSlots(sx[kx]) == 2 && sx[kx + 1] != sy[ky + 1]) ||
                (!sameSample && sx[kx] > 0)) {
                own = row;
                break;
            }
        }
        first = std::min(first, own);
    }
    return first;
}

int64_t stateBytes(const Synth& s)
{
    return int64_t(sizeof(KeptState)) +
           int64_t(playedChannels(s) - 1) * int64_t(s.state.echoLength) * int64_t(sizeof(float));
}

KeptPtr keep(Session& session, const Synth& s)
{
    auto state = std::make_shared<KeptState>();
    const SynthState& st = s.state;
    state->counter = s.sampleCounter.load(std::memory_order_relaxed);
    state->row = int32_t(state->counter / st.rowLength);
    copyVoices(state->voices, st);
    const int played = playedChannels(s);
    state->rowLength = st.rowLength;
    state->played = played;
    state->echo.resize(size_t(played - 1) * size_t(st.echoLength));
    for (int j = 1; j < played; j++)
        std::memcpy(state->echo.data() + size_t(j - 1) * size_t(st.echoLength), st.echoBuffers[j],
                    sizeof(float) * size_t(st.echoLength));
    state->account = &session.keptBytes;
    session.keptBytes += state->bytes();
    return state;
}

void restore(Synth& s, const KeptState& state)
{
    SynthState& st = s.state;
    copyVoices(st, state.voices);
    const int played = playedChannels(s);
    for (int j = 1; j < played; j++)
        std::memcpy(st.echoBuffers[j], state.echo.data() + size_t(j - 1) * size_t(st.echoLength),
                    sizeof(float) * size_t(st.echoLength));
    s.sampleCounter.store(state.counter, std::memory_order_relaxed);
}

// The channels whose bit is set in `channels` take the kept state's; `s` stands at its frame.
void restoreChannels(Synth& s, const KeptState& state, uint32_t channels)
{
    SynthState& st = s.state;
    const int played = playedChannels(s);
    for (int j = 1; j < played; j++) {
        if (!(channels >> j & 1))
            continue;
        copyVoice(st, state.voices, j);
        std::memcpy(st.echoBuffers[j], state.echo.data() + size_t(j - 1) * size_t(st.echoLength),
                    sizeof(float) * size_t(st.echoLength));
    }
}

// Frames of `from`'s version that are also exact for `to` (never when the same version; -1, not
// even frame 0, when their shapes differ), looked for up to `horizonFrames`. The last answer is
// kept: a preparation asks again at every slice.
int64_t sharedFrames(Session& session, const VersionPtr& from, const VersionPtr& to, int64_t horizonFrames)
{
    if (!from || !to)
        return -1;
    if (from == to)
        return never;
    if (!sameShape(*from->parsed, *to->parsed))
        return -1;
    const int64_t rows = rowFrames(*from);
    const int64_t horizon = horizonFrames / rows + 1;
    Session::Difference& d = session.difference;
    if (d.from != from || d.to != to || (d.reachesHorizon && d.horizon < horizon)) {
        d.from = from;
        d.to = to;
        d.horizon = horizon;
        d.first = firstDifference(*from->parsed, *to->parsed, horizon, d.firsts);
        d.reachesHorizon = false;
        for (int j = 1; j < playedChannels(*to->parsed); j++)
            d.reachesHorizon |= d.firsts[j] == horizon;
    }
    return std::min(d.first, horizon) * rows;
}

// The channels of `to` (played, of the heard version's tempo) whose state at `frame` is not the
// heard version's: a new version changed them before it. 0 when no channel can be taken from the
// heard version as it stands (another tempo or other channels played, or every channel changed).
// A channel the same until `marginRows` rows after `frame` counts as changed too, so that the set
// still holds while the playhead moves on during the preparation.
uint32_t changedChannels(Session& session, const VersionPtr& to, int64_t frame, int64_t marginRows)
{
    const VersionPtr& from = session.heard;
    if (!from || !to || from == to || rowFrames(*from) != rowFrames(*to) ||
        playedChannels(*from->parsed) != playedChannels(*to->parsed))
        return 0;
    const int64_t rows = rowFrames(*from);
    const int64_t reach = frame + marginRows * rows;
    sharedFrames(session, from, to, reach);
    const Session::Difference& d = session.difference;
    const int played = playedChannels(*to->parsed);
    uint32_t changed = 0;
    for (int j = 1; j < played; j++)
        if (std::min(d.firsts[j], d.horizon) * rows < reach)
            changed |= 1u << j;
    const uint32_t all = ((played >= 32 ? 0u : (1u << played)) - 1u) & ~1u;
    return changed == all ? 0 : changed;
}

// Puts into `rec` the exact state of `version` nearest at or before `frame`, from whatever the
// session holds: the record itself, the other records, the kept states, the loop's start (the
// heard version's, or the one made for `version`), row 0.
// With `channels` set, only those channels' states need be exact (rec.partial becomes
// `channels`): the heard version's states then serve up to the first of their differences.
void seed(Session& session, Record& rec, const VersionPtr& version, int64_t frame, uint32_t channels = 0)
{
    int64_t shared = sharedFrames(session, session.heard, version, frame);  // heard's states serve up to here
    if (channels && shared >= 0 && shared != never) {
        const Session::Difference& d = session.difference;
        int64_t own = never;
        for (int j = 1; j < channelSlots; j++)
            if (channels >> j & 1)
                own = std::min(own, d.firsts[j] * rowFrames(*session.heard));
        shared = std::max(shared, own);
    }
    auto usable = [&](const VersionPtr& of, int64_t at) {
        return at <= frame && (of == version || (of == session.heard && at <= shared));
    };
    const Synth& shape = *version->parsed;
    int64_t best = 0;
    const Record* fromRecord = nullptr;
    const KeptState* fromKept = nullptr;
    if (rec.version && rec.covers(channels) && usable(rec.version, rec.frame()) && rec.version == version)
        best = rec.frame(), fromRecord = &rec;
    for (const Record* other : {&session.live, &session.prep, &session.keeper})
        if (other != &rec && other->version && other->covers(channels) && usable(other->version, other->frame()) &&
            other->frame() > best)
            best = other->frame(), fromRecord = other, fromKept = nullptr;
    if (!session.kept.empty() && session.heard) {
        auto it = session.kept.upper_bound(int32_t(std::min<int64_t>(frame / rowFrames(*session.heard), INT32_MAX)));
        for (; it != session.kept.begin();) {
            --it;
            if (usable(session.heard, it->second->counter) && fits(*it->second, shape)) {
                if (it->second->counter > best)
                    best = it->second->counter, fromKept = it->second.get(), fromRecord = nullptr;
                break;
            }
        }
    }
    if (session.loopState && usable(session.loopVersion, session.loopState->counter) &&
        fits(*session.loopState, shape) && session.loopState->counter > best)
        best = session.loopState->counter, fromKept = session.loopState.get(), fromRecord = nullptr;
    // A loop that returns while a version is prepared takes the preparation back there, not to row 0.
    if (session.nextLoopState && session.nextLoopVersion == version && session.nextLoopState->counter <= frame &&
        session.nextLoopState->counter > best)
        best = session.nextLoopState->counter, fromKept = session.nextLoopState.get(), fromRecord = nullptr;

    rec.partial = channels;
    if (fromRecord == &rec)
        return;
    if (rec.version != version) {
        shareSong(*rec.synth, *version->parsed);
        rec.version = version;
    }
    if (fromRecord)
        copyMixState(*rec.synth, *fromRecord->synth);
    else if (fromKept)
        restore(*rec.synth, *fromKept);
    else
        shareSong(*rec.synth, *version->parsed);
    std::memset(rec.synth->channelMuted, 0, sizeof rec.synth->channelMuted);
}

// Mixes `rec` silently toward `frame`, at most `budget` frames; returns the frames mixed.
int64_t mixToward(Record& rec, int64_t frame, int64_t budget)
{
    uint8_t scratch[deviceBufferBytes];
    int64_t mixed = 0;
    while (rec.frame() < frame && mixed < budget) {
        if (rec.partial) {
            // Some channels alone: the budget counts frames of the whole mix, and a frame of
            // `share` channels out of `all` costs about share / all of one.
            const int64_t all = playedChannels(*rec.synth) - 1, share = __builtin_popcount(rec.partial);
            const int64_t n = std::min<int64_t>({frame - rec.frame(), std::max<int64_t>(1, (budget - mixed) * all / share),
                                                 int64_t(1) << 20});
            advanceChannels(*rec.synth, rec.partial, int32_t(n));
            mixed += std::max<int64_t>(1, n * share / all);
            continue;
        }
        const int32_t n = int32_t(std::min<int64_t>({frame - rec.frame(), budget - mixed, deviceBufferFrames}));
        mixFrames(*rec.synth, scratch, n);
        mixed += n;
    }
    return mixed;
}

void announce(Session& session, SessionEventKind kind, uint32_t command)
{
    session.announcing = true;
    session.announced = kind;
    session.announcedCommand = command;
}

// Nothing waits for its state any more: every command given is applied.
void noteSettled(Session& session)
{
    if (session.target.kind == PendingKind::none && session.jumpBeforeFirst < 0)
        session.firstUnapplied = 0;
}

void notePending(Session& session, uint32_t command)
{
    if (!session.firstUnapplied)
        session.firstUnapplied = command;
}

// The heard version from now on is `version`, its state in `rec` (which becomes the live record),
// for the reason `kind` says.
void takeOver(Session& session, Record& rec, SessionEventKind kind, uint32_t command)
{
    if (rec.partial) {
        // The channels the version did not change are the heard record's, at the same frame.
        copyChannelState(*rec.synth, *session.live.synth, ~rec.partial);
        rec.partial = 0;
    }
    const VersionPtr version = rec.version;
    if (version != session.heard) {
        const int64_t shared = sharedFrames(session, session.heard, version, session.heard ? int64_t(session.keptUpTo + 1) *
                                                                                         rowFrames(*session.heard)
                                                                                   : 0);
        for (auto it = session.kept.begin(); it != session.kept.end();)
            it = it->second->counter <= shared ? std::next(it) : session.kept.erase(it);
        session.keptUpTo = std::min<int64_t>(session.keptUpTo, shared >= 0 ? shared / rowFrames(*version) : -1);
        if (session.loopState && !(session.loopVersion == session.heard && session.loopState->counter <= shared))
            session.loopState.reset();
        if (session.loopState)
            session.loopVersion = version;
        else if (session.nextLoopState && session.nextLoopVersion == version &&
                 session.nextLoopState->row == session.loopFirst)
            session.loopState = session.nextLoopState, session.loopVersion = version;
        session.nextLoopState.reset();
        session.nextLoopVersion.reset();
        session.endFrame = -1;
        session.endWatch.frame = -1;
        session.endSearchAt = -1;
        session.heard = version;
    }
    session.ended = false;
    std::swap(session.live.synth, rec.synth);
    std::swap(session.live.version, rec.version);
    session.waiting = false;
    announce(session, kind, command);
}

// The next kept state's row, or -1 when the states reach far enough.
int32_t nextKeptRow(const Session& session)
{
    const Version& v = *session.heard;
    const int64_t playedRow = session.live.frame() / rowFrames(v);
    // A song that ends needs none past its last row (its end search uses the same record).
    const int64_t reach = v.loops ? std::max<int64_t>(v.firstPassRows, playedRow + keptAheadRows) : v.firstPassRows;
    const int64_t next = (int64_t(session.keptUpTo) / session.keptEvery + 1) * session.keptEvery;
    if (next > reach || next * rowFrames(v) > INT32_MAX)
        return -1;
    return int32_t(next);
}

// Keeps the keeper's state, thinning the states first if it would not fit.
void keepState(Session& session, int32_t row)
{
    const int64_t bytes = stateBytes(*session.keeper.synth);
    while (session.keptBytes + bytes > session.limits.keptBytes && session.keptEvery < (1 << 20)) {
        session.keptEvery *= 2;
        for (auto it = session.kept.begin(); it != session.kept.end();)
            it = it->first % session.keptEvery ? session.kept.erase(it) : std::next(it);
        if (row % session.keptEvery)
            return;
    }
    if (session.keptBytes + bytes <= session.limits.keptBytes)
        session.kept[row] = keep(session, *session.keeper.synth);
    session.keptUpTo = row;
}

// One slice of the end search, on the keeper; returns frames mixed.
int64_t searchEnd(Session& session, int64_t budget)
{
    Version& v = *session.heard;
    Record& rec = session.keeper;
    if (v.loops) {
        session.endFrame = -2;
        return 0;
    }
    const int64_t rowsEnd = v.firstPassRows * rowFrames(v);
    const int64_t cap = rowsEnd + int64_t(songTailCapSeconds) * v.parsed->state.sampleRate;
    if (cap > INT32_MAX) {
        session.endFrame = -2;
        return 0;
    }
    // The keeper serves other work too: the search starts again at the last row if it was moved.
    if (rec.version != session.heard || rec.frame() != session.endSearchAt) {
        seed(session, rec, session.heard, rowsEnd);
        session.endWatch.frame = -1;
    }
    if (rec.frame() < rowsEnd) {
        const int64_t n = mixToward(rec, rowsEnd, budget);
        session.endSearchAt = rec.frame();
        return n;
    }
    // From the last row on, the song's end by the synthesizer's own rule.
    SongEndWatch& watch = session.endWatch;
    if (watch.frame != rec.frame() && !startSongEndWatch(*rec.synth, rec.frame(), watch)) {
        session.endFrame = -2;
        return 0;
    }
    uint8_t scratch[deviceBufferBytes];
    int64_t mixed = 0;
    while (watch.end < 0 && mixed < budget) {
        const int32_t n = songEndRun(watch, int32_t(std::min<int64_t>(budget - mixed, deviceBufferFrames)));
        mixFrames(*rec.synth, scratch, n);
        watchSongEnd(watch, *rec.synth, scratch, n);
        mixed += n;
    }
    session.endSearchAt = rec.frame();
    if (watch.end >= 0)
        session.endFrame = watch.end;
    return mixed;
}

void startTarget(Session& session, PendingKind kind, const VersionPtr& version, int32_t row, uint32_t jumpCommand = 0)
{
    session.target = Target{kind, version, row, -1, session.prep.version == version ? session.prep.frame() : 0};
    session.target.jumpCommand = jumpCommand;
}

uint32_t appliedCommand(const Session& session)
{
    if (session.landingUntold)
        return session.appliedBeforeLanding;
    return session.firstUnapplied ? session.firstUnapplied - 1 : session.commands;
}

// Lands the pending target, whose state is in `rec`.
void land(Session& session, Record& rec)
{
    if (!session.landingUntold)
        session.appliedBeforeLanding = appliedCommand(session);
    session.landingUntold = true;
    const Target t = session.target;
    session.target = Target{};
    session.jumpBeforeFirst = -1;
    const SessionEventKind kind = t.row < 0        ? SessionEventKind::takeOver
                                  : t.loopReturn ? SessionEventKind::loopReturn
                                                 : SessionEventKind::jumpLanded;
    takeOver(session, rec, kind, kind == SessionEventKind::takeOver ? t.version->command : t.jumpCommand);
    noteSettled(session);
}

// The row the playhead stands at for the loop's rules: a pending jump's, else the row heard.
int64_t playheadRow(const Session& session)
{
    if (session.target.kind == PendingKind::jump)
        return session.target.row;
    if (!session.heard)
        return std::max(session.jumpBeforeFirst, 0);
    return session.live.frame() / rowFrames(*session.heard);
}

}  // namespace

Session* newSession(const SessionLimits& limits)
{
    auto* session = new Session;
    session->limits = limits;
    session->keptEvery = std::max(1, limits.keptEveryRows);
    for (Record* r : {&session->live, &session->prep, &session->keeper})
        initSynth(*r->synth, deviceRate);
    return session;
}

void freeSession(Session* session)
{
    delete session;
}

// --- Versions ---

namespace {

void hear(void* context, const SongReport& report)
{
    Version& v = *static_cast<Version*>(context);
    SongReport copy = report;
    if (report.token) {
        v.tokens.emplace_back(report.token);
        copy.token = v.tokens.back().c_str();
    }
    v.reports.push_back(copy);
}

const Version* find(const Session& session, uint32_t number)
{
    if (session.heard && session.heard->number == number)
        return session.heard.get();
    if (session.target.version && session.target.version->number == number)
        return session.target.version.get();
    return nullptr;
}

}  // namespace

struct ParsedText {
    VersionPtr version;  // none when refused
    std::string refusal;
};

ParsedText* parseText(const char* text, size_t length)
{
    auto* p = new ParsedText;
    auto v = std::make_shared<Version>();
    v->text.assign(text, length);
    v->parsedText.assign(text, text + length);
    v->parsedText.push_back('\0');
    v->parsed.reset(new Synth);
    v->places.reset(new SongPlaces);
    initSynth(*v->parsed, deviceRate);
    if (parseSong(*v->parsed, v->parsedText.data(), hear, v.get(), v->places.get()) != 0) {
        p->refusal = v->parsed->songError;
        return p;
    }
    fitSamplePool(*v->parsed);  // held as long as the version is: no room beyond its song
    v->lineStarts.push_back(0);
    for (size_t i = 0; i < length; i++)
        if (text[i] == '\n')
            v->lineStarts.push_back(int32_t(i + 1));
    const int played = playedChannels(*v->parsed);
    for (int j = 1; j < played; j++) {
        bool loops = false;
        v->firstPassRows = std::max(v->firstPassRows, trackRows(v->parsed->state, j, loops));
        v->loops |= loops;
    }
    p->version = std::move(v);
    return p;
}

const char* parsedRefusal(const ParsedText& parsed)
{
    return parsed.refusal.c_str();
}

void freeParsedText(ParsedText* parsed)
{
    delete parsed;
}

uint32_t submitVersion(Session& session, const char* text, size_t length)
{
    return offerVersion(session, parseText(text, length));
}

uint32_t offerVersion(Session& session, ParsedText* parsed)
{
    const std::unique_ptr<ParsedText> taken(parsed);
    const uint32_t command = ++session.commands;
    if (!taken->version) {
        session.refusal = taken->refusal;
        return 0;
    }
    session.refusal.clear();
    const VersionPtr v = std::move(taken->version);
    v->command = command;
    v->number = ++session.versions;

    if (!session.heard && session.target.kind == PendingKind::none && session.jumpBeforeFirst < 0) {
        shareSong(*session.live.synth, *v->parsed);
        session.live.version = v;
        session.heard = v;
        announce(session, SessionEventKind::takeOver, command);
        return v->number;
    }
    notePending(session, command);
    if (session.target.kind == PendingKind::jump || !session.heard) {
        const bool pendingJump = session.target.kind == PendingKind::jump;
        const int32_t row = pendingJump ? session.target.row : session.jumpBeforeFirst;
        const bool loopReturn = session.target.loopReturn;
        startTarget(session, PendingKind::jump, v, std::max(row, 0),
                    pendingJump ? session.target.jumpCommand : session.jumpBeforeFirstCommand);
        session.target.loopReturn = loopReturn;
    } else {
        startTarget(session, PendingKind::version, v, -1);
    }
    return v->number;
}

const char* sessionRefusal(const Session& session)
{
    return session.refusal.c_str();
}

namespace {

TextPlace placeOf(const Version* v, TextSpan span)
{
    if (!v || span.offset < 0)
        return TextPlace{-1, 0, 0, 0};
    const auto line = std::upper_bound(v->lineStarts.begin(), v->lineStarts.end(), span.offset) - 1;
    return TextPlace{span.offset, span.length, int32_t(line - v->lineStarts.begin()) + 1, span.offset - *line + 1};
}

}  // namespace

TextPlace entryPlace(const Session& session, uint32_t version, int track, int entry)
{
    const Version* v = find(session, version);
    if (!v || track < 0 || track >= channelSlots || entry < 0 || entry >= trackSlots)
        return TextPlace{-1, 0, 0, 0};
    return placeOf(v, v->places->entries[track][entry]);
}

TextPlace slotPlace(const Session& session, uint32_t version, int pattern, int slot)
{
    const Version* v = find(session, version);
    if (!v || pattern < 0 || pattern >= patternCount || slot < 0 || slot >= patternSlots)
        return TextPlace{-1, 0, 0, 0};
    return placeOf(v, v->places->slots[pattern][slot]);
}

bool fieldAt(const Session& session, uint32_t version, int32_t offset, bool& isTrack, int& number, int& index)
{
    const Version* v = find(session, version);
    if (!v)
        return false;
    auto holds = [&](const TextSpan& s) { return s.offset >= 0 && offset >= s.offset && offset < s.offset + s.length; };
    const SynthState& st = v->parsed->state;
    for (int t = 0; t < channelSlots; t++)
        for (int k = 0; k < trackSlots && st.tracks[t][k] != endMarker; k++)
            if (holds(v->places->entries[t][k]))
                return isTrack = true, number = t, index = k, true;
    for (int p = 0; p < patternCount; p++)
        for (int k = 0; k < patternSlots && st.patterns[p][k] != endMarker; k++)
            if (holds(v->places->slots[p][k]))
                return isTrack = false, number = p, index = k, true;
    return false;
}

int64_t entryStartRow(const Session& session, uint32_t version, int track, int entry)
{
    const Version* v = find(session, version);
    if (!v || track < 1 || track >= playedChannels(*v->parsed) || entry < 0 || entry >= trackSlots)
        return -1;
    const SynthState& st = v->parsed->state;
    int64_t row = 0;
    for (int k = 0; k < entry; k++) {
        if (st.tracks[track][k] == endMarker || st.tracks[track][k] == loopMarker)
            return -1;
        row += patternRows(st.patterns[st.tracks[track][k]]);
    }
    const int32_t at = st.tracks[track][entry];
    return at == endMarker || at == loopMarker ? -1 : row;
}

const SongReport* versionReports(const Session& session, uint32_t version, int& count)
{
    const Version* v = find(session, version);
    count = v ? int(v->reports.size()) : 0;
    return v && count ? v->reports.data() : nullptr;
}

const Synth* versionRecord(const Session& session, uint32_t version)
{
    const Version* v = find(session, version);
    return v ? v->parsed.get() : nullptr;
}

// --- Playing ---

namespace {

// The jump that `command` (a jumpTo, or a setLoop starting its loop) asks for.
void jump(Session& session, int32_t row, uint32_t command)
{
    if (row < 0)
        return;
    if (!session.heard && !session.target.version) {
        session.jumpBeforeFirst = row;
        session.jumpBeforeFirstCommand = command;
        notePending(session, command);
        return;
    }
    const VersionPtr newest = session.target.version ? session.target.version : session.heard;
    if (int64_t(row) * rowFrames(*newest) > INT32_MAX)
        return;  // beyond the frame counter's reach
    notePending(session, command);
    startTarget(session, PendingKind::jump, newest, row, command);
}

}  // namespace

uint32_t jumpTo(Session& session, int32_t row)
{
    const uint32_t command = ++session.commands;
    jump(session, row, command);
    return command;
}

uint32_t setLoop(Session& session, int32_t first, int32_t end)
{
    const uint32_t command = ++session.commands;
    if (first < 0 || end <= first)
        first = end = -1;
    if (first == session.loopFirst && end == session.loopEnd)
        return command;
    if (first != session.loopFirst)
        session.loopState.reset();
    session.loopFirst = first;
    session.loopEnd = end;
    if (session.waiting) {
        // The old loop's return is wanted no more: the output goes on from where it waited (unless
        // the rule below moves it), and a version that was pending before the return is again.
        session.waiting = false;
        announce(session, SessionEventKind::resume, 0);
        if (session.target.loopReturn) {
            const VersionPtr newest = session.target.version;
            session.target = Target{};
            if (newest != session.heard)
                startTarget(session, PendingKind::version, newest, -1);
        }
    }
    if (first >= 0) {
        // A loop that holds the heard frame (before its end) holds a song that had ended there too.
        if (session.ended && session.live.frame() < int64_t(end) * rowFrames(*session.heard)) {
            session.ended = false;
            announce(session, SessionEventKind::resume, 0);
        }
        // A loop switched on (or moved) while the playhead is elsewhere starts at its first row.
        const int64_t row = playheadRow(session);
        if (row < first || row >= end)
            jump(session, first, command);
    }
    noteSettled(session);
    return command;
}

uint32_t setMuted(Session& session, uint32_t mask)
{
    session.muted = mask;
    return ++session.commands;
}

uint32_t cancelPending(Session& session)
{
    session.target = Target{};
    session.jumpBeforeFirst = -1;
    session.firstUnapplied = 0;
    // The loop's return is no front end's to forget: without it the output would wait for ever.
    if (session.waiting) {
        startTarget(session, PendingKind::jump, session.heard, session.loopFirst);
        session.target.loopReturn = true;
    }
    return ++session.commands;
}

int32_t mixSession(Session& session, uint8_t* out, int32_t frames, SessionEvents* events)
{
    if (events)
        events->count = 0;
    const int32_t room = events ? sessionEventRoom : INT32_MAX;
    auto used = [&] { return events ? events->count : 0; };
    auto tell = [&](SessionEventKind kind, int32_t offset, int64_t frame, uint32_t command) {
        if (events)
            events->list[events->count++] = SessionEvent{kind, offset, session.heard->number, frame,
                                                         int32_t(frame / rowFrames(*session.heard)), command};
    };
    int32_t done = 0;
    bool full = false;
    while (done < frames) {
        if (session.announcing && session.heard) {
            // Room for the turn and the row start that may come at the same frame: an event at
            // the frame where the chunk is cut would stand outside it.
            if (room - used() < 2) {
                full = true;
                break;
            }
            tell(session.announced, done, session.live.frame(), session.announcedCommand);
            session.announcing = false;
            session.landingUntold = false;
        }
        if (!session.heard || session.waiting || session.ended)
            break;
        Synth& s = *session.live.synth;
        for (int j = 0; j < channelSlots; j++)
            s.channelMuted[j] = uint8_t(session.muted >> j & 1);
        const int64_t frame = session.live.frame();
        const int64_t rows = s.state.rowLength;
        int64_t run = frames - done;
        const Target& t = session.target;
        if (t.kind == PendingKind::version && t.atRow >= 0 && rowFrames(*t.version) != rows) {
            const int64_t at = int64_t(t.atRow) * rows;
            if (frame == at && session.prep.version == t.version &&
                session.prep.frame() == int64_t(t.atRow) * rowFrames(*t.version)) {
                land(session, session.prep);
                continue;
            }
            if (frame < at)
                run = std::min(run, at - frame);
        }
        const bool looping = session.loopFirst >= 0 && frame < session.loopEnd * rows;
        if (looping)
            run = std::min(run, session.loopEnd * rows - frame);
        if (session.endFrame >= 0 && !looping) {
            if (frame >= session.endFrame) {
                if (used() == room) {
                    full = true;
                    break;
                }
                session.ended = true;
                tell(SessionEventKind::end, done, frame, 0);
                break;
            }
            run = std::min(run, session.endFrame - frame);
        }
        // The rows that begin in the run, as many as the list has room for.
        const int64_t firstStart = (frame + rows - 1) / rows * rows;
        const int64_t starts = firstStart < frame + run ? (frame + run - 1 - firstStart) / rows + 1 : 0;
        const int64_t fit = room - used();
        if (starts > fit)
            run = firstStart + fit * rows - frame;
        if (run == 0) {
            full = true;
            break;
        }
        for (int64_t start = firstStart; start < frame + run; start += rows)
            tell(SessionEventKind::rowStart, done + int32_t(start - frame), start, 0);
        mixFrames(s, out + deviceFrameBytes * done, int32_t(run));
        done += int32_t(run);
        if (looping && session.live.frame() == session.loopEnd * rows) {
            if (session.loopState && session.loopVersion == session.heard && fits(*session.loopState, s)) {
                restore(s, *session.loopState);
                announce(session, SessionEventKind::loopReturn, 0);
            } else {
                // The loop's start of this version is not made yet: silence until it is.
                session.waiting = true;
                announce(session, SessionEventKind::waiting, 0);
                const VersionPtr newest = session.target.version ? session.target.version : session.heard;
                startTarget(session, PendingKind::jump, newest, session.loopFirst);
                session.target.loopReturn = true;
            }
        }
    }
    if (full)
        return done;
    std::memset(out + deviceFrameBytes * done, 0, size_t(frames - done) * deviceFrameBytes);
    return frames;
}

bool workSession(Session& session, int32_t frames)
{
    int64_t budget = std::max(frames, 1);
    // 1. What is pending: a jump or a new version.
    if (session.target.kind != PendingKind::none) {
        Target& t = session.target;
        Record& rec = session.prep;
        // Inside a loop a new version first gets its own loop start, so that the loop never waits
        // for it: until it takes over, the heard version loops on.
        const int64_t heardRows = session.heard ? rowFrames(*session.heard) : 1;
        const bool inLoop = session.heard && session.loopFirst >= 0 && session.live.frame() < int64_t(session.loopEnd) * heardRows &&
                            session.live.frame() >= int64_t(session.loopFirst) * heardRows;
        const bool loopStartOwn = session.loopState && session.loopVersion == session.heard &&
                                  sharedFrames(session, session.heard, t.version, session.loopState->counter) >=
                                      session.loopState->counter;
        if (t.row < 0 && inLoop && !loopStartOwn &&
            !(session.nextLoopState && session.nextLoopVersion == t.version &&
              session.nextLoopState->row == session.loopFirst) &&
            int64_t(session.loopFirst) * rowFrames(*t.version) <= INT32_MAX) {
            const int64_t start = int64_t(session.loopFirst) * rowFrames(*t.version);
            // At the heard tempo only the channels changed before the loop's start are mixed; the
            // others are the heard version's loop start.
            const bool heardStart = session.loopState && session.loopVersion == session.heard &&
                                    session.loopState->counter == start && fits(*session.loopState, *t.version->parsed);
            seed(session, rec, t.version, start, heardStart ? changedChannels(session, t.version, start, 0) : 0);
            budget -= mixToward(rec, start, budget);
            if (rec.frame() != start)
                return true;
            if (rec.partial) {
                restoreChannels(*rec.synth, *session.loopState, ~rec.partial);
                rec.partial = 0;
            }
            session.nextLoopState = keep(session, *rec.synth);
            session.nextLoopVersion = t.version;
        }
        const bool byRows = t.row < 0 && rowFrames(*t.version) != rowFrames(*session.heard);
        if (byRows) {
            // The next row start heard (this one if the heard frame is at it); in a loop, its end
            // is its start.
            const int64_t rows = rowFrames(*session.heard), frame = session.live.frame();
            int64_t next = (frame + rows - 1) / rows;
            const bool inLoop = session.loopFirst >= 0 && frame < int64_t(session.loopEnd) * rows;
            const bool passed = t.atRow < next || (inLoop && t.atRow >= session.loopEnd);
            if (inLoop && next >= session.loopEnd)
                next = session.loopFirst;
            if (passed)
                t.atRow = int32_t(std::min<int64_t>(next, INT32_MAX / rowFrames(*t.version)));
        }
        const int64_t goal = t.row >= 0 ? int64_t(t.row) * rowFrames(*t.version)
                             : byRows   ? int64_t(t.atRow) * rowFrames(*t.version)
                                        : session.live.frame();
        // A version that follows at the heard tempo re-mixes only the channels it changed.
        const uint32_t changed = t.row < 0 && !byRows ? changedChannels(session, t.version, goal, changeMarginRows) : 0;
        seed(session, rec, t.version, goal, changed);  // a better start may have appeared (a kept state, the live record)
        budget -= mixToward(rec, goal, budget);
        // By rows it is due when the heard frame stands at that row's start, or for ever stands
        // still: a song that has ended takes the new version at the next row start.
        const bool due = !byRows || session.live.frame() == int64_t(t.atRow) * rowFrames(*session.heard) || session.ended;
        if (rec.frame() == goal && due) {
            const bool jump = t.row >= 0;
            const int32_t row = t.row;
            land(session, rec);
            if (jump && session.loopFirst == row && session.loopVersion != session.heard) {
                session.loopState = keep(session, *session.live.synth);
                session.loopVersion = session.heard;
            }
        }
        if (budget <= 0)
            return true;
    }
    if (!session.heard)
        return session.target.kind != PendingKind::none;
    // 2. The loop's start in the heard version.
    if (session.loopFirst >= 0 && !(session.loopState && session.loopVersion == session.heard)) {
        Record& rec = session.keeper;
        const int64_t goal = int64_t(session.loopFirst) * rowFrames(*session.heard);
        if (goal > INT32_MAX)
            return session.target.kind != PendingKind::none;
        seed(session, rec, session.heard, goal);
        budget -= mixToward(rec, goal, budget);
        if (rec.frame() == goal) {
            session.loopState = keep(session, *rec.synth);
            session.loopVersion = session.heard;
        }
        if (budget <= 0)
            return true;
    }
    // 3. Kept states ahead of and behind the playhead.
    for (int32_t row; budget > 0 && (row = nextKeptRow(session)) >= 0;) {
        Record& rec = session.keeper;
        const int64_t goal = int64_t(row) * rowFrames(*session.heard);
        if (rec.version != session.heard || rec.frame() > goal)
            seed(session, rec, session.heard, goal);
        budget -= mixToward(rec, goal, budget);
        if (rec.frame() == goal)
            keepState(session, row);
    }
    // 4. The end of a song whose tracks all end.
    while (budget > 0 && session.endFrame == -1) {
        const int64_t n = searchEnd(session, budget);
        budget -= n;
        if (n == 0 && session.endFrame == -1)
            break;
    }
    return session.target.kind != PendingKind::none || nextKeptRow(session) >= 0 || session.endFrame == -1 ||
           (session.loopFirst >= 0 && !(session.loopState && session.loopVersion == session.heard));
}

SessionStatus sessionStatus(const Session& session)
{
    SessionStatus st{};
    const Synth& s = *session.live.synth;
    st.heardVersion = session.heard ? session.heard->number : 0;
    st.frame = session.heard ? session.live.frame() : 0;
    st.rowLength = session.heard ? s.state.rowLength : 0;
    st.playedChannels = session.heard ? playedChannels(s) : 1;
    for (int j = 0; j < channelSlots; j++) {
        st.trackPos[j] = s.state.trackPos[j];
        st.patternPos[j] = s.state.patternPos[j];
        st.chanPos[j] = s.state.chanPos[j];
        st.chanVolume[j] = s.state.chanVolume[j];
    }
    st.waiting = session.waiting;
    st.ended = session.ended;
    st.pending = session.target.kind;
    st.pendingVersion = session.target.version ? session.target.version->number : 0;
    st.pendingRow = session.target.kind == PendingKind::none ? -1 : session.target.row;
    if (session.target.kind == PendingKind::none && session.heard && session.loopFirst >= 0 &&
        !(session.loopState && session.loopVersion == session.heard) &&
        int64_t(session.loopFirst) * rowFrames(*session.heard) <= INT32_MAX) {
        st.pending = PendingKind::loopStart;  // made next by workSession (its step 2)
        st.pendingVersion = st.heardVersion;
        st.pendingRow = session.loopFirst;
    }
    if (session.target.kind != PendingKind::none) {
        const int64_t goal = session.target.row >= 0
                                 ? int64_t(session.target.row) * rowFrames(*session.target.version)
                                 : session.live.frame();
        const int64_t at = session.prep.version == session.target.version ? session.prep.frame() : 0;
        st.pendingDone = std::max<int64_t>(0, at - session.target.startFrame);
        st.pendingTotal = std::max<int64_t>(st.pendingDone, goal - session.target.startFrame);
    }
    st.endFrame = session.endFrame;
    st.keptStates = int32_t(session.kept.size());
    st.keptEveryRows = session.keptEvery;
    st.keptBytes = session.keptBytes;
    st.keptUpToRow = session.keptUpTo;
    st.lastCommand = session.commands;
    st.appliedCommand = appliedCommand(session);
    return st;
}
