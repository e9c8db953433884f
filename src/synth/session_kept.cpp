// Kept states of the mix: made, restored, thinned to their bound; a record brought to a version's exact state from the nearest one; the end search.
// SPDX-License-Identifier: MIT
//
// A state of the mix is always made by mixing a record silently from an exact earlier state of
// the same sound: row 0 of a version, a kept state, or another record.
#include "session_record.h"

#include "voices.h"

#include <algorithm>
#include <cstring>

namespace {

// Past the longest track's first pass, states are kept this far ahead of the playhead.
constexpr int64_t keptAheadRows = 256;

int64_t stateBytes(const Synth& s)
{
    return int64_t(sizeof(KeptState)) +
           int64_t(playedChannels(s) - 1) * int64_t(s.state.echoLength) * int64_t(sizeof(float));
}

}  // namespace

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

void seed(Session& session, Record& rec, const VersionPtr& version, int64_t frame, uint32_t channels)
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

int32_t nextKeptRow(const Session& session)
{
    const Version& v = *session.heard;
    const int64_t playedRow = session.live.frame() / rowFrames(v);
    // A song that ends needs none past its last row (its end search uses the same record).
    const int64_t reach = v.rows.loops ? std::max<int64_t>(v.rows.rows, playedRow + keptAheadRows) : v.rows.rows;
    const int64_t next = (int64_t(session.keptUpTo) / session.keptEvery + 1) * session.keptEvery;
    if (next > reach || next * rowFrames(v) > INT32_MAX)
        return -1;
    return int32_t(next);
}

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

int64_t searchEnd(Session& session, int64_t budget)
{
    Version& v = *session.heard;
    Record& rec = session.keeper;
    if (v.rows.loops) {
        session.endFrame = -2;
        return 0;
    }
    const int64_t rowsEnd = v.rows.rows * rowFrames(v);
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
