// The session against the renderer at random: random songs, edits, jumps, loops, mutes and cancels at random moments, every chunk heard judged.
// SPDX-License-Identifier: MIT
//
// Each case is one seed: a random song and a random run of commands between chunks of random
// length, with random slices of work (or none). Every chunk is judged by session_judge.h against
// a fresh render of the version heard, and the loop's and the end's rules are checked on the
// statuses. The chunk's events are judged too (EventJudge): the sound between them is the render
// they name, every row start is told at its frame, jumps land where asked, the end comes at the
// render's; the command applied never goes back. At the end, with work given, nothing may stay
// pending or waiting, and every command is applied. A failing case prints its seed; --seed
// replays it (--verbose tells each command).
#include "session.h"
#include "session_judge.h"

#include <getopt.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int32_t longestChunk = 2205;  // a row at the fastest tempo made here: the judge needs a chunk within a row
constexpr int32_t lastTrack = 6;
constexpr int32_t lastJumpRow = 64;
// Every fourth case plays late in its songs: jumps and loops up to this row, with more work between
// chunks, so that its edits meet kept states, loop starts and channels mixed alone far from row 0.
constexpr int32_t lastLateRow = 240;

struct Instrument {
    int wave, attack, decay, sustain, release, modulation, sweep, pan, smoothing;
};

// A song as fields, written out as text for each version.
struct Song {
    int bpm = 125;
    std::map<int, Instrument> instruments;  // by track
    std::map<int, std::vector<std::string>> patterns;
    std::map<int, std::vector<int>> tracks;
    std::map<int, bool> loops;
};

std::string text(const Song& s)
{
    std::string t = "bpm:" + std::to_string(s.bpm) + "\n";
    static const char* const waves[] = {"kantti", "sini", "saha", "kohina"};
    for (const auto& [n, i] : s.instruments)
        t += "i" + std::to_string(n) + ":" + waves[i.wave] + "," + std::to_string(i.attack) + "," +
             std::to_string(i.decay) + "," + std::to_string(i.sustain) + "," + std::to_string(i.release) + "," +
             std::to_string(i.modulation) + "," + std::to_string(i.sweep) + "," + std::to_string(i.pan) + "," +
             std::to_string(i.smoothing) + "\n";
    for (const auto& [n, rows] : s.patterns) {
        t += "p" + std::to_string(n) + ":";
        for (size_t k = 0; k < rows.size(); k++)
            t += (k ? "," : "") + rows[k];
        t += "\n";
    }
    for (const auto& [n, entries] : s.tracks) {
        t += "t" + std::to_string(n) + ":";
        for (size_t k = 0; k < entries.size(); k++)
            t += (k ? ",p" : "p") + std::to_string(entries[k]);
        t += s.loops.at(n) ? ",loop\n" : "\n";
    }
    return t;
}

struct Random {
    std::mt19937_64 engine;
    int upTo(int n) { return int(engine() % uint64_t(n + 1)); }  // 0 .. n
    int between(int a, int b) { return a + upTo(b - a); }
    bool chance(int percent) { return upTo(99) < percent; }
};

std::string randomRow(Random& r)
{
    const int kind = r.upTo(99);
    if (kind < 45) {
        static const char naturals[] = "cdefgab", sharps[] = "CDFGA";
        const bool sharp = r.chance(20);
        const char letter = sharp ? sharps[r.upTo(4)] : naturals[r.upTo(6)];
        return std::string(1, letter) + std::to_string(r.between(1, 6));
    }
    if (kind < 75)
        return "00";
    if (kind < 82)
        return r.chance(50) ? "echo1" : "echo0";
    if (kind < 86)
        return "stop";
    if (kind < 93)
        return "vol," + std::to_string(r.between(0, 150));
    return "sld," + std::to_string(r.between(-40, 40));
}

Instrument randomInstrument(Random& r)
{
    Instrument i;
    i.wave = r.upTo(3);
    i.attack = r.between(1, 3000);
    i.decay = r.between(0, i.attack);
    i.sustain = r.between(0, 6000);
    i.release = r.between(1, 4000);
    i.modulation = r.chance(70) ? 0 : r.between(1, 2000);
    i.sweep = r.chance(70) ? 0 : r.between(-80, 80);
    i.pan = r.between(0, 100);
    i.smoothing = r.chance(60) ? 0 : r.between(1, 90);
    return i;
}

std::vector<std::string> randomPattern(Random& r)
{
    std::vector<std::string> rows(size_t(r.between(1, 16)));
    for (std::string& row : rows)
        row = randomRow(r);
    return rows;
}

void addTrack(Random& r, Song& s, int n)
{
    s.instruments[n] = randomInstrument(r);
    std::vector<int> entries(size_t(r.between(1, 5)));
    for (int& e : entries)
        e = s.patterns.begin()->first + r.upTo(int(s.patterns.size()) - 1);
    s.tracks[n] = entries;
    s.loops[n] = r.chance(70);
}

Song randomSong(Random& r)
{
    Song s;
    s.bpm = r.between(60, 300);
    const int patterns = r.between(1, 5);
    for (int p = 1; p <= patterns; p++)
        s.patterns[p] = randomPattern(r);
    const int tracks = r.between(1, 4);
    for (int k = 1; k <= tracks; k++)
        addTrack(r, s, r.chance(10) ? r.between(1, lastTrack) : k);  // now and then a track above a gap, never played
    return s;
}

// One random change of the song; its name goes to the log.
std::string edit(Random& r, Song& s)
{
    switch (r.upTo(6)) {
    case 0: {
        auto& rows = std::next(s.patterns.begin(), r.upTo(int(s.patterns.size()) - 1))->second;
        rows[size_t(r.upTo(int(rows.size()) - 1))] = randomRow(r);
        return "a row of a pattern";
    }
    case 1: {
        auto& rows = std::next(s.patterns.begin(), r.upTo(int(s.patterns.size()) - 1))->second;
        if (rows.size() < 16 && r.chance(50))
            rows.push_back(randomRow(r));
        else if (rows.size() > 1)
            rows.pop_back();
        return "a pattern's length";
    }
    case 2: {
        Instrument& i = std::next(s.instruments.begin(), r.upTo(int(s.instruments.size()) - 1))->second;
        const Instrument fresh = randomInstrument(r);
        switch (r.upTo(4)) {
        case 0: i.wave = fresh.wave; break;
        case 1: i.sustain = fresh.sustain; break;
        case 2: i.pan = fresh.pan; break;
        case 3: i.smoothing = fresh.smoothing; break;
        default: i = fresh;
        }
        return "an instrument";
    }
    case 3:
        s.bpm = r.chance(50) ? r.between(60, 300) : s.bpm + r.between(-3, 3);  // nearby tempos may share a row length
        s.bpm = std::max(60, std::min(300, s.bpm));
        return "the tempo";
    case 4: {
        const int n = r.chance(80) ? s.tracks.rbegin()->first + r.between(0, 1) : r.between(1, lastTrack);
        if (s.tracks.count(n) && s.tracks.size() > 1) {
            s.tracks.erase(n);
            s.instruments.erase(n);
            s.loops.erase(n);
            return "a track removed";
        }
        addTrack(r, s, n);
        return "a track added or replaced";
    }
    case 5: {
        auto it = std::next(s.tracks.begin(), r.upTo(int(s.tracks.size()) - 1));
        std::vector<int>& entries = it->second;
        if (r.chance(30))
            s.loops[it->first] = !s.loops[it->first];
        else if (entries.size() < 6 && r.chance(50))
            entries.insert(entries.begin() + r.upTo(int(entries.size())), s.patterns.begin()->first);
        else if (entries.size() > 1)
            entries.erase(entries.begin() + r.upTo(int(entries.size()) - 1));
        return "a track's entries";
    }
    default:
        if (s.patterns.size() < 8) {
            const int p = s.patterns.rbegin()->first + 1;
            s.patterns[p] = randomPattern(r);
            std::next(s.tracks.begin(), r.upTo(int(s.tracks.size()) - 1))->second.push_back(p);
        }
        return "a pattern added";
    }
}

struct Options {
    uint64_t firstSeed = 1;
    int cases = 100;
    bool one = false;
    bool verbose = false;
};

struct Totals {
    int64_t chunks = 0, frames = 0, versions = 0, refused = 0, rowStarts = 0, turns = 0;
};

// Runs case `seed`; "" when every chunk was right, else what went wrong.
std::string runCase(uint64_t seed, bool verbose, Totals& totals)
{
    Random r{std::mt19937_64(seed)};
    const bool late = seed % 4 == 0;
    SessionLimits limits;
    limits.keptBytes = r.chance(30) ? int64_t(r.between(64, 2048)) << 10 : limits.keptBytes;
    limits.keptEveryRows = r.between(1, 8);
    std::unique_ptr<Session, void (*)(Session*)> session(newSession(limits), freeSession);
    EventJudge told;  // follows the session's events
    std::map<uint32_t, std::string>& texts = told.texts;
    auto textOf = [&](uint32_t v) { return texts.at(v); };
    uint32_t muted = 0;
    int32_t loopFirst = -1, loopEnd = -1;
    auto say = [&](const std::string& what) {
        if (verbose)
            std::printf("  %s\n", what.c_str());
    };

    Song song = randomSong(r);
    auto submit = [&](const std::string& t, const std::string& why) {
        const uint32_t v = submitVersion(*session, t.data(), t.size());
        say("submit (" + why + "): " + (v ? "version " + std::to_string(v) : std::string("refused: ") + sessionRefusal(*session)));
        if (v) {
            texts[v] = t;
            told.versionCommands[v] = sessionStatus(*session).lastCommand;
            totals.versions++;
        } else {
            totals.refused++;
        }
        if (verbose && v)
            std::printf("%s", t.c_str());
        return v;
    };
    if (!submit(text(song), "the first"))
        return "the first random song was refused: " + std::string(sessionRefusal(*session)) + "\n" + text(song);

    // One chunk of random length, judged, then `work` frames of preparation.
    std::vector<uint8_t> out(size_t(longestChunk) * deviceFrameBytes);
    SessionEvents events;
    uint32_t applied = 0;
    auto step = [&](int i, int32_t work) -> std::string {
        const int32_t n = r.between(1, longestChunk);
        const SessionStatus before = sessionStatus(*session);
        if (mixSession(*session, out.data(), n, &events) != n)
            return "chunk " + std::to_string(i) + ": cut short with " + std::to_string(events.count) + " events";
        const SessionStatus after = sessionStatus(*session);
        totals.chunks++;
        totals.frames += n;
        for (int k = 0; k < events.count; k++)
            (events.list[k].kind == SessionEventKind::rowStart ? totals.rowStarts : totals.turns)++;
        std::string wrong = judgeChunk(out.data(), n, before, after, muted, textOf);
        if (wrong.empty())
            wrong = told.judge(out.data(), n, events, muted);
        if (wrong.empty() && (after.appliedCommand < applied || after.appliedCommand > after.lastCommand))
            wrong = "the command applied went from " + std::to_string(applied) + " to " +
                    std::to_string(after.appliedCommand) + " (of " + std::to_string(after.lastCommand) + ")";
        applied = after.appliedCommand;
        // A loop holds: from before its end, never past it; no end while it holds.
        const bool holding = loopFirst >= 0 && before.heardVersion != 0 && !before.waiting && !before.ended &&
                             before.frame < int64_t(loopEnd) * before.rowLength;
        if (wrong.empty() && holding && after.frame > int64_t(loopEnd) * after.rowLength)
            wrong = "played past the loop's end";
        if (wrong.empty() && after.ended && loopFirst >= 0 && after.frame < int64_t(loopEnd) * after.rowLength)
            wrong = "ended while the loop holds";
        if (verbose)
            std::printf("chunk %d: %d frames, v%u@%" PRId64 "%s -> v%u@%" PRId64 "%s%s\n", i, n, before.heardVersion,
                        before.frame, before.waiting ? " waiting" : before.ended ? " ended" : "", after.heardVersion,
                        after.frame, after.waiting ? " waiting" : after.ended ? " ended" : "",
                        before.pending != PendingKind::none ? " (pending)" : "");
        if (!wrong.empty())
            return "chunk " + std::to_string(i) + ": " + wrong;
        if (work > 0)
            workSession(*session, work);
        return "";
    };

    const int chunks = r.between(100, 400);
    for (int i = 0; i < chunks; i++) {
        const int what = r.upTo(99);
        if (what < 6) {
            if (r.chance(15)) {
                std::string t = text(song);
                t.replace(0, t.find('\n'), r.chance(50) ? "bpm:x" : "bpm:2");
                if (submit(t, "refused text"))
                    return "a refused text was taken";
            } else {
                const Song before = song;
                const std::string why = edit(r, song);
                if (!submit(text(song), why))
                    song = before;  // an edit this generator makes the parser may still refuse
            }
        } else if (what < 9) {
            const int32_t row = r.upTo(late ? lastLateRow : lastJumpRow);
            say("jump to " + std::to_string(row));
            told.jumpRows[jumpTo(*session, row)] = row;
        } else if (what < 13) {
            if (r.chance(20)) {
                loopFirst = loopEnd = -1;
            } else {
                // Row 0 often: every state there looks shared.
                loopFirst = r.chance(30) ? 0 : r.upTo(late ? lastLateRow - 24 : 40);
                loopEnd = loopFirst + r.between(1, 8);
            }
            say("loop " + std::to_string(loopFirst) + ":" + std::to_string(loopEnd));
            const uint32_t command = setLoop(*session, loopFirst, loopEnd);
            if (loopFirst >= 0)
                told.jumpRows[command] = loopFirst;
            told.loopFirst = loopFirst;
            told.loopEnd = loopEnd;
        } else if (what < 16) {
            muted = r.chance(30) ? 0 : uint32_t(r.upTo((1 << (lastTrack + 1)) - 1)) & ~1u;
            say("mute " + std::to_string(muted));
            setMuted(*session, muted);
        } else if (what < 19) {
            say("cancel");
            cancelPending(*session);
        }

        if (std::string wrong = step(i, r.chance(75) ? r.upTo(late ? 48000 : 12000) : 0); !wrong.empty())
            return wrong;
    }
    // Given work, nothing stays pending and the output does not wait for ever (a version of
    // another tempo takes over at a row start heard, so the output goes on meanwhile).
    for (int i = 0; i < 200; i++) {
        const SessionStatus st = sessionStatus(*session);
        if (st.pending == PendingKind::none && !st.waiting) {
            // A landing is applied once a chunk has told it.
            if (std::string wrong = step(chunks + i, 0); !wrong.empty())
                return wrong;
            const SessionStatus now = sessionStatus(*session);
            return now.appliedCommand == now.lastCommand ? "" : "nothing pending, yet not every command is applied";
        }
        if (std::string wrong = step(chunks + i, 1 << 16); !wrong.empty())
            return wrong;
    }
    const SessionStatus st = sessionStatus(*session);
    return "still " + std::string(st.waiting ? "waiting" : "pending") + " after 200 chunks with all the work asked for";
}

const char usage[] =
    "usage: session_random_test [--cases N] [--first-seed S] [--seed S [--verbose]]\n"
    "\n"
    "Plays random songs through a session with random edits, jumps, loops, mutes and cancels,\n"
    "and judges every chunk heard against a fresh render of its version.\n"
    "  --cases N        how many cases (default 100), seeds S, S+1, ...\n"
    "  --first-seed S   the first case's seed (default 1)\n"
    "  --seed S         replay the one case S\n"
    "  --verbose        tell each command and chunk of the case\n"
    "The environment variable KU_SESSION_SEED=S replays case S as --seed does.\n";

bool number(const char* text, uint64_t& value)
{
    char* end = nullptr;
    value = std::strtoull(text, &end, 10);
    return text[0] >= '0' && text[0] <= '9' && *end == '\0';
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    static const option longOptions[] = {{"cases", required_argument, nullptr, 'c'},
                                         {"first-seed", required_argument, nullptr, 'f'},
                                         {"seed", required_argument, nullptr, 's'},
                                         {"verbose", no_argument, nullptr, 'v'},
                                         {"help", no_argument, nullptr, 'h'},
                                         {nullptr, 0, nullptr, 0}};
    uint64_t value = 0;
    if (const char* seed = std::getenv("KU_SESSION_SEED"); seed && *seed) {
        if (!number(seed, value))
            return std::fprintf(stderr, "session_random_test: KU_SESSION_SEED needs a number, not '%s'\n", seed), 2;
        o.firstSeed = value, o.one = true;
    }
    for (int c; (c = getopt_long(argc, argv, "", longOptions, nullptr)) != -1;) {
        switch (c) {
        case 'c':
            if (!number(optarg, value) || value == 0 || value > 1000000)
                return std::fprintf(stderr, "session_random_test: --cases needs a number from 1 to 1000000\n"), 2;
            o.cases = int(value);
            break;
        case 'f':
        case 's':
            if (!number(optarg, value))
                return std::fprintf(stderr, "session_random_test: --%s needs a number\n", c == 's' ? "seed" : "first-seed"), 2;
            o.firstSeed = value;
            o.one |= c == 's';
            break;
        case 'v':
            o.verbose = true;
            break;
        case 'h':
            std::fputs(usage, stdout);
            return 0;
        default:
            std::fputs("session_random_test: try --help\n", stderr);
            return 2;
        }
    }
    if (optind < argc)
        return std::fprintf(stderr, "session_random_test: unexpected argument '%s' (try --help)\n", argv[optind]), 2;
    if (o.one)
        o.cases = 1;

    const auto start = std::chrono::steady_clock::now();
    Totals totals;
    int passed = 0, failed = 0;
    for (int i = 0; i < o.cases; i++) {
        const uint64_t seed = o.firstSeed + uint64_t(i);
        const std::string wrong = runCase(seed, o.verbose, totals);
        forgetRendered();
        if (wrong.empty()) {
            passed++;
        } else {
            failed++;
            std::printf("FAIL seed %" PRIu64 ": %s\n     replay: session_random_test --seed %" PRIu64 " --verbose\n", seed,
                        wrong.c_str(), seed);
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("seeds %" PRIu64 "..%" PRIu64 ": %" PRId64 " chunks, %" PRId64 " frames heard, %" PRId64
                " versions, %" PRId64 " refused texts; events told: %" PRId64 " row starts, %" PRId64
                " others; %.1f s\n",
                o.firstSeed, o.firstSeed + uint64_t(o.cases) - 1, totals.chunks, totals.frames, totals.versions,
                totals.refused, totals.rowStarts, totals.turns, seconds);
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
