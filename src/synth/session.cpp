// The live session's rules: taking over, jumping, looping and muting; its commands, mixing, slices of work and status.
// SPDX-License-Identifier: MIT
//
// A state of the mix is always made by mixing a record silently from an exact earlier state of
// the same sound: row 0 of a version, a kept state, or another record. Two versions share their
// states up to the first row where they differ (firstDifference), so a state of one serves the
// other up to there. session.h states the rules; this file is their one implementation.
#include "session_record.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// A new version's channels that change within this many rows after the playhead are re-mixed
// with those changed behind it (see changedChannels).
constexpr int64_t changeMarginRows = 16;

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
