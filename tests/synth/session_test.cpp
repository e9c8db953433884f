// The session core against the renderer: every frame heard through jumps, loops, edits and mutes equals the render from that row of the version heard.
// SPDX-License-Identifier: MIT
#include "session.h"
#include "session_judge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Three channels: an echo, a smoothed sine with vol and sld, noise that first sounds in row 2.
const std::string base =
    "bpm:125\n"
    "i1:saha,2,5,1,3000,0,0\n"
    "i2:sini,2,7,1,8000,2,0,70,30\n"
    "i3:kohina,2,5,1,2000,0,-1\n"
    "p1:echo1,c3,00,e3,g3,00,c4,00\n"
    "p2:c2,00,00,00,g2,00,00,00\n"
    "p3:c5,00,d5,00,vol,50,e5,00,sld,3,f5,00\n"
    "p4:00,00,c6,00,00,00,c6,00\n"
    "t1:p1,p1,p1,p1,p1,p1,p1,p1,loop\n"
    "t2:p2,p2,p3,p2,p2,p3,loop\n"
    "t3:p4,p4,p4,p4,p4,p4,p4,p4\n";

std::string edited(const std::string& text, const std::string& from, const std::string& to)
{
    std::string result = text;
    result.replace(result.find(from), from.size(), to);
    return result;
}

std::string edited(const std::string& from, const std::string& to)
{
    std::string text = base;
    text.replace(text.find(from), from.size(), to);
    return text;
}

const std::string aheadEdit = edited("t3:p4,p4,p4,p4,p4,p4,p4,p4", "t3:p4,p4,p4,p4,p4,p4,p1,p4");  // row 48
const std::string behindEdit = edited("p1:echo1,c3,00,e3", "p1:echo1,c3,00,f3");                // row 3
const std::string atEdit = edited("t2:p2,p2,p3,", "t2:p2,p2,p2,");                                // row 16
const std::string tempoEdit = edited("bpm:125", "bpm:150");
// Channel 1 sends into its echo line: what it played rows ago is still heard.
const std::string instrumentEdit = edited("i1:saha,2,5,1,3000", "i1:saha,2,5,1,2000");
const std::string panEdit = edited("i2:sini,2,7,1,8000,2,0,70", "i2:sini,2,7,1,8000,2,0,20");
const std::string refused = edited("t2:p2", "t2:p9");
// Pattern 4 is played by track 3 alone, from row 0 on: a change of it lies behind any playhead.
const std::string oneTrackEdit = edited("p4:00,00,c6", "p4:00,00,d6");
// Channel 2's smoothing: its state differs from row 0 on, the other channels' not at all.
const std::string smoothingEdit = edited("i2:sini,2,7,1,8000,2,0,70,30", "i2:sini,2,7,1,8000,2,0,70,60");
// Channel 3 from row 2 and channel 1 from row 48 (its seventh entry).
const std::string twoChannelEdit = edited(edited("t1:p1,p1,p1,p1,p1,p1,p1,p1", "t1:p1,p1,p1,p1,p1,p1,p4,p1"),
                                          "p4:00,00,c6", "p4:00,00,d6");

// Loops from row 0 into versions of another tempo or other channels played: the loop's start
// kept for one must never be restored into the other (its echo lines have another length).
const std::string fastLoop =
    "bpm:300\n"
    "i1:saha,2,5,1,3000,0,0\n"
    "i2:sini,2,7,1,8000,2,0,70,30\n"
    "p1:echo1,c3,00,e3,g3\n"
    "p2:c2,00,g2,00\n"
    "t1:p1,loop\n"
    "t2:p2,loop\n";
const std::string fastLoopThirdTrack = fastLoop + "i3:kohina,2,5,1,2000,0,-1\np3:c6,00\nt3:p3,loop\n";
const std::string oneTrackFast = "bpm:300\ni1:saha,10,100,4000,100,0\np1:c3,00,00,00\nt1:p1,loop\n";

// One track of 16 rows that ends; its echo rings on a few rows.
const std::string endingSong = "bpm:125\ni1:saha,2,1,1,2000,0,0\np1:echo1,c3,00,e3,00,g3,00,c4,00\nt1:p1,p1\n";

constexpr int32_t chunk = 441;       // no longer than a row at any tempo here (the judge needs that)
constexpr int32_t slice = 4000;      // frames a worker mixes silently between two chunks
// One chunk as heard: the version and frame it began at.
struct Heard {
    uint32_t version;
    int64_t frame;
    bool silent;
};

struct SessionRun {
    std::unique_ptr<Session, void (*)(Session*)> session{newSession(), freeSession};
    EventJudge told;  // what the session says it did, judged too
    std::map<uint32_t, std::string>& texts = told.texts;
    uint32_t muted = 0;
    std::vector<Heard> trail;
    std::string mismatch;

    uint32_t submit(const std::string& text)
    {
        const uint32_t v = submitVersion(*session, text.data(), text.size());
        if (v) {
            texts[v] = text;
            told.versionCommands[v] = sessionStatus(*session).lastCommand;
        }
        return v;
    }
    void jump(int32_t row) { told.jumpRows[jumpTo(*session, row)] = row; }
    void loop(int32_t first, int32_t end)
    {
        told.jumpRows[setLoop(*session, first, end)] = first;
        told.loopFirst = first;
        told.loopEnd = end;
    }
    // `chunks` chunks, each checked against the render of the version heard, a slice of `work`
    // frames after each.
    void play(int chunks, int32_t work = slice)
    {
        for (int i = 0; i < chunks; i++) {
            const SessionStatus st = sessionStatus(*session);
            std::vector<uint8_t> out(size_t(chunk) * deviceFrameBytes);
            SessionEvents events;
            mixSession(*session, out.data(), chunk, &events);
            const bool silent = st.heardVersion == 0 || st.waiting || st.ended;
            trail.push_back({st.heardVersion, st.frame, silent});
            if (mismatch.empty()) {
                std::string wrong = judgeChunk(out.data(), chunk, st, sessionStatus(*session), muted,
                                               [&](uint32_t v) { return texts[v]; });
                if (wrong.empty())
                    wrong = told.judge(out.data(), chunk, events, muted);
                if (!wrong.empty())
                    mismatch = "chunk " + std::to_string(i) + ": " + wrong;
            }
            if (work > 0)
                workSession(*session, work);
        }
    }
    void mute(uint32_t mask)
    {
        muted = mask;
        setMuted(*session, mask);
    }
    int64_t rowsHeard() const { return trail.back().frame / rowLength(trail.back().version); }
    int64_t rowLength(uint32_t v) const { return rendered(texts.at(v), 0, 0).rowLength; }
};

// Chunks play one after the other except where `allowed` says a jump may land.
std::string continuity(const SessionRun& r, size_t from, std::function<bool(const Heard&, const Heard&)> allowed)
{
    for (size_t i = from + 1; i < r.trail.size(); i++) {
        const Heard &a = r.trail[i - 1], &b = r.trail[i];
        if (a.silent || b.silent)
            continue;
        const bool next = b.frame == a.frame + chunk &&
                          (a.version == b.version || r.rowLength(a.version) == r.rowLength(b.version));
        if (!next && !allowed(a, b))
            return "chunk " + std::to_string(i) + ": v" + std::to_string(a.version) + "@" + std::to_string(a.frame) +
                   " then v" + std::to_string(b.version) + "@" + std::to_string(b.frame);
    }
    return "";
}

size_t firstOf(const SessionRun& r, uint32_t version)
{
    for (size_t i = 0; i < r.trail.size(); i++)
        if (r.trail[i].version == version && !r.trail[i].silent)
            return i;
    return r.trail.size();
}

const auto noJumps = [](const Heard&, const Heard&) { return false; };

// A loop of rows 0..1 playing, then `next` takes over: every pass after it is the new version's.
void loopTakenOver(SessionRun& r, const std::string& next)
{
    r.submit(fastLoop);
    r.loop(0, 2);
    r.play(5 * 8);  // four passes
    const uint32_t v2 = r.submit(next);
    r.play(12 * 12);
    const size_t i = firstOf(r, v2);
    ASSERT_LT(i, r.trail.size()) << "the new version was never heard";
    for (size_t k = i; k < r.trail.size(); k++)
        EXPECT_LT(r.trail[k].frame, 2 * r.rowLength(v2)) << "chunk " << k << ": past the loop";
    EXPECT_EQ(r.trail.back().version, v2);
}

struct Case {
    const char* name;
    std::function<void(SessionRun&)> script;  // plays and states what must hold besides every frame's exactness
};

const Case cases[] = {
    {"jump forward and back",
     [](SessionRun& r) {
         r.submit(base);
         r.play(20);
         r.jump(40);
         r.play(80);
         const size_t landed = r.trail.size() - 80;
         bool at40 = false;
         for (size_t i = landed; i < r.trail.size(); i++)
             at40 |= r.trail[i].frame == 40 * 5292;
         EXPECT_TRUE(at40) << "the jump to row 40 was never heard";
         r.jump(3);
         r.play(30);
         bool at3 = false;
         for (size_t i = landed + 80; i < r.trail.size(); i++)
             at3 |= r.trail[i].frame == 3 * 5292;
         EXPECT_TRUE(at3) << "the jump back to row 3 was never heard";
         EXPECT_EQ(continuity(r, 0, [](const Heard&, const Heard& b) {
                       return b.frame == 40 * 5292 || b.frame == 3 * 5292;
                   }),
                   "");
     }},
    {"loop holds and returns to its start",
     [](SessionRun& r) {
         r.submit(base);
         r.play(12 * 2 + 5);
         r.loop(2, 5);  // in row 2: the loop holds from here
         r.play(12 * 6);             // the loop has returned at least once
         for (const Heard& h : r.trail)
             EXPECT_LT(h.frame, 5 * 5292) << "played past the loop's end";
         EXPECT_EQ(continuity(r, 0, [](const Heard& a, const Heard& b) {
                       return a.frame + chunk == 5 * 5292 && b.frame == 2 * 5292;
                   }),
                   "");
         EXPECT_LT(r.trail.back().frame, 4 * 5292) << "the loop never returned";
     }},
    {"a loop set elsewhere starts at its first row, and the old place plays until it does",
     [](SessionRun& r) {
         r.submit(base);
         r.play(12 * 20);
         const size_t set = r.trail.size();
         r.loop(2, 5);
         r.play(12 * 8);
         size_t landed = set;
         while (landed < r.trail.size() && r.trail[landed].frame != 2 * 5292)
             landed++;
         ASSERT_LT(landed, r.trail.size()) << "never started at the loop's first row";
         int returns = 0;
         for (size_t i = set; i < r.trail.size(); i++) {
             EXPECT_FALSE(r.trail[i].silent) << "chunk " << i << ": playing stopped";
             if (i > landed) {
                 EXPECT_LT(r.trail[i].frame, 5 * 5292) << "chunk " << i << ": past the loop";
             }
             returns += i > landed && r.trail[i].frame == 2 * 5292;
         }
         EXPECT_GE(returns, 1) << "the loop never returned";
         EXPECT_EQ(continuity(r, 0, [&](const Heard& a, const Heard& b) {
                       return b.frame == 2 * 5292 && (a.frame + chunk == 5 * 5292 || a.frame >= 20 * 5292);
                   }),
                   "");
     }},
    {"a loop's end comes before its start is ready; cancelling then still returns",
     [](SessionRun& r) {
         r.submit(base);
         r.play(12 * 30 + 9);
         r.loop(2, 31);  // in row 30: the loop's start is not made yet
         r.play(12 * 2, 0);           // no work: the end comes first
         ASSERT_TRUE(sessionStatus(*r.session).waiting) << "the output did not wait for the loop's start";
         cancelPending(*r.session);
         r.play(12 * 6);
         EXPECT_FALSE(r.trail.back().silent) << "silent for ever after a cancel";
         EXPECT_LT(firstOf(r, 1) + 12 * 30, r.trail.size());
         bool returned = false;
         for (const Heard& h : r.trail)
             returned |= h.frame == 2 * 5292;
         EXPECT_TRUE(returned) << "the loop never returned";
     }},
    {"edit ahead of the playhead takes over at once",
     [](SessionRun& r) {
         r.submit(base);
         r.play(12 * 10);
         const uint32_t v2 = r.submit(aheadEdit);
         r.play(2);
         EXPECT_EQ(r.trail.back().version, v2) << "not taken over within one slice";
         r.play(12 * 45);  // through row 48, where the versions differ
         EXPECT_EQ(continuity(r, 0, noJumps), "");
     }},
    {"edit behind the playhead",
     [](SessionRun& r) {
         r.submit(base);
         r.play(12 * 20);
         const uint32_t v2 = r.submit(behindEdit);
         r.play(12 * 6);
         EXPECT_LT(firstOf(r, v2), r.trail.size()) << "the edit was never heard";
         EXPECT_EQ(continuity(r, 0, noJumps), "");
     }},
    {"edit at the row playing",
     [](SessionRun& r) {
         r.submit(base);
         r.play(12 * 17 + 3);
         const uint32_t v2 = r.submit(atEdit);
         r.play(12 * 4);
         EXPECT_LT(firstOf(r, v2), r.trail.size()) << "the edit was never heard";
         EXPECT_EQ(continuity(r, 0, noJumps), "");
     }},
    {"tempo edit goes back to row 0 and takes over at a row",
     [](SessionRun& r) {
         r.submit(base);
         r.play(12 * 20 + 5);
         const uint32_t v2 = r.submit(tempoEdit);
         r.play(12 * 8);
         const size_t i = firstOf(r, v2);
         ASSERT_LT(i, r.trail.size()) << "the edit was never heard";
         const Heard &before = r.trail[i - 1], &after = r.trail[i];
         EXPECT_EQ(after.frame % 4410, 0);
         EXPECT_EQ((before.frame + chunk) % 5292, 0);
         EXPECT_EQ(after.frame / 4410, (before.frame + chunk) / 5292) << "not the same row";
     }},
    {"instrument edit of a sounding instrument",
     [](SessionRun& r) {
         r.submit(base);
         r.play(12 * 30);
         const uint32_t v2 = r.submit(instrumentEdit);
         r.play(12 * 6);
         EXPECT_LT(firstOf(r, v2), r.trail.size()) << "the edit was never heard";
         EXPECT_EQ(continuity(r, 0, noJumps), "");
     }},
    {"edit of a pattern one track plays re-mixes that channel alone",
     [](SessionRun& r) {
         r.submit(base);
         r.play(12 * 60);
         const size_t submitted = r.trail.size();
         const uint32_t v2 = r.submit(oneTrackEdit);
         r.play(12 * 6);
         const size_t i = firstOf(r, v2);
         ASSERT_LT(i, r.trail.size()) << "the edit was never heard";
         // Mixing all three channels from row 0 would take 60 * 5292 / slice = 79 slices; one of
         // three channels takes a third of that.
         EXPECT_LT(i - submitted, size_t(40)) << "more work than the one channel changed";
         EXPECT_EQ(continuity(r, 0, noJumps), "");
     }},
    {"instrument edit late in a loop re-mixes that channel alone, for the loop's start too",
     [](SessionRun& r) {
         r.submit(base);
         r.jump(60);
         r.loop(60, 62);  // two rows: the loop returns while the edit is prepared
         for (int i = 0; i < 200 && sessionStatus(*r.session).pending != PendingKind::none; i++)
             r.play(1);
         r.play(12);
         const size_t submitted = r.trail.size();
         const uint32_t v2 = r.submit(instrumentEdit);
         r.play(12 * 6);
         const size_t i = firstOf(r, v2);
         ASSERT_LT(i, r.trail.size()) << "the edit was never heard";
         // The loop's start from row 0 with all three channels is 60 * 5292 / slice = 79 slices;
         // channel 1 alone, to the loop's start and on to the playhead, about a third of that.
         EXPECT_LT(i - submitted, size_t(40)) << "more work than the one channel changed";
         bool returned = false;
         for (size_t k = submitted; k < r.trail.size(); k++) {
             EXPECT_LT(r.trail[k].frame, 62 * 5292) << "chunk " << k << ": past the loop";
             returned |= k > i && r.trail[k].version == v2 && r.trail[k].frame == 60 * 5292;
         }
         EXPECT_TRUE(returned) << "the loop never returned in the new version";
     }},
    {"smoothing edit of a channel that has sounded",
     [](SessionRun& r) {
         r.submit(base);
         r.play(12 * 25 + 7);
         const uint32_t v2 = r.submit(smoothingEdit);
         r.play(12 * 6);
         EXPECT_LT(firstOf(r, v2), r.trail.size()) << "the edit was never heard";
         EXPECT_EQ(continuity(r, 0, noJumps), "");
     }},
    {"edit of two channels, one changing just after the preparation began",
     [](SessionRun& r) {
         r.submit(base);
         r.play(12 * 31 + 6);  // channel 1's change at row 48 comes within reach while channel 3 is prepared
         const uint32_t v2 = r.submit(twoChannelEdit);
         r.play(12 * 20);  // through row 48
         EXPECT_LT(firstOf(r, v2), r.trail.size()) << "the edit was never heard";
         EXPECT_GT(r.rowsHeard(), 49);
         EXPECT_EQ(continuity(r, 0, noJumps), "");
     }},
    {"pan edit changes only the output",
     [](SessionRun& r) {
         r.submit(base);
         r.play(12 * 30);
         const uint32_t v2 = r.submit(panEdit);
         r.play(2);
         EXPECT_EQ(r.trail.back().version, v2);
     }},
    {"edit during a loop: the loop holds in the new version",
     [](SessionRun& r) {
         r.submit(base);
         r.jump(8);
         r.loop(8, 12);
         r.play(12 * 5);
         const uint32_t v2 = r.submit(behindEdit);
         r.play(12 * 3);
         const uint32_t v3 = r.submit(tempoEdit);  // rows of another length: the loop counts rows
         r.play(12 * 12);
         EXPECT_EQ(r.trail.back().version, v3);
         EXPECT_LT(firstOf(r, v2), r.trail.size());
         size_t landed = 0;
         while (landed < r.trail.size() && r.trail[landed].frame != 8 * 5292)
             landed++;
         ASSERT_LT(landed, r.trail.size()) << "the jump to the loop never landed";
         for (size_t i = landed; i < r.trail.size(); i++) {
             const Heard& h = r.trail[i];
             if (!h.silent) {
                 EXPECT_GE(h.frame / r.rowLength(h.version), 8) << "chunk " << i;
                 EXPECT_LT(h.frame / r.rowLength(h.version), 12) << "chunk " << i << ": past the loop";
             }
         }
     }},
    {"a loop at row 0 taken over by a version of another tempo",
     [](SessionRun& r) { loopTakenOver(r, edited(fastLoop, "bpm:300", "bpm:125")); }},
    {"a loop at row 0 taken over by a version with a third track",
     [](SessionRun& r) { loopTakenOver(r, fastLoopThirdTrack); }},
    {"a loop at row 0 returning into a version of another tempo that took over in its pass",
     [](SessionRun& r) {
         r.submit(oneTrackFast);
         r.loop(0, 8);
         workSession(*r.session, 60000);
         r.play(9, 0);
         const uint32_t v2 = r.submit(edited(oneTrackFast, "bpm:300", "bpm:127"));
         workSession(*r.session, 60000);
         workSession(*r.session, 60000);
         r.play(100, 0);
         const size_t i = firstOf(r, v2);
         ASSERT_LT(i, r.trail.size()) << "the new version was never heard";
         bool returned = false;
         for (size_t k = i + 1; k < r.trail.size(); k++)
             returned |= r.trail[k].version == v2 && r.trail[k].frame < r.trail[k - 1].frame;
         EXPECT_TRUE(returned) << "the loop never returned in the new version";
         r.play(12 * 20);
     }},
    {"a jump out of a loop, beyond its end: the song stops at its own end",
     [](SessionRun& r) {
         r.submit(endingSong);
         r.loop(0, 2);  // holds the playhead at row 0
         r.jump(8);     // as kusolvanta-play --from 8 --loop 0:2
         for (int i = 0; i < 100 && !sessionStatus(*r.session).ended; i++)
             r.play(12);
         EXPECT_TRUE(sessionStatus(*r.session).ended) << "never stopped";
         size_t landed = 0;
         while (landed < r.trail.size() && r.trail[landed].frame != 8 * 5292)
             landed++;
         ASSERT_LT(landed, r.trail.size()) << "the jump never landed";
         for (size_t i = landed; i < r.trail.size(); i++)
             EXPECT_GE(r.trail[i].frame, 8 * 5292) << "chunk " << i << ": back in the loop";
     }},
    {"a loop set around an ended song's last place plays it on",
     [](SessionRun& r) {
         r.submit(endingSong);
         for (int i = 0; i < 100 && !sessionStatus(*r.session).ended; i++)
             r.play(12);
         const SessionStatus end = sessionStatus(*r.session);
         ASSERT_TRUE(end.ended);
         const int32_t row = int32_t(end.frame / 5292);
         r.loop(row - 1, row + 2);
         const size_t set = r.trail.size();
         r.play(12 * 12);  // the loop's start is far past the last kept state: its return may wait
         EXPECT_FALSE(r.trail[set].silent) << "not played on";
         EXPECT_EQ(r.trail[set].frame, end.frame);
         bool returned = false;
         for (size_t i = set; i < r.trail.size(); i++)
             returned |= r.trail[i].frame == (row - 1) * 5292;
         EXPECT_TRUE(returned) << "the loop never returned";
     }},
    {"a loop set after an ended song's last place holds it on until it starts there",
     [](SessionRun& r) {
         r.submit(endingSong);
         for (int i = 0; i < 100 && !sessionStatus(*r.session).ended; i++)
             r.play(12);
         const int64_t end = sessionStatus(*r.session).frame;
         ASSERT_LT(end, 70 * 5292);
         r.loop(70, 72);  // the playhead before the loop: a jump to its start
         EXPECT_FALSE(sessionStatus(*r.session).ended) << "ended while the loop holds";
         const size_t set = r.trail.size();
         r.play(12 * 16);
         bool started = false;
         for (size_t i = set; i < r.trail.size(); i++)
             started |= r.trail[i].frame == 70 * 5292;
         EXPECT_TRUE(started) << "never started at the loop's first row";
     }},
    {"a song that ended takes an edit of another tempo at the next row start",
     [](SessionRun& r) {
         r.submit(endingSong);
         for (int i = 0; i < 100 && !sessionStatus(*r.session).ended; i++)
             r.play(12);
         ASSERT_TRUE(sessionStatus(*r.session).ended);
         const int64_t end = sessionStatus(*r.session).frame;
         const uint32_t v2 = r.submit(edited(edited(endingSong, "bpm:125", "bpm:150"), "t1:p1,p1", "t1:p1,p1,loop"));
         r.play(12 * 8);  // its state there is mixed from row 0: about 64 slices
         const size_t i = firstOf(r, v2);
         ASSERT_LT(i, r.trail.size()) << "the edit was never heard";
         EXPECT_EQ(r.trail[i].frame, (end + 5291) / 5292 * 4410);
         EXPECT_FALSE(r.trail.back().silent);
     }},
    {"edit during a jump keeps the jump's row",
     [](SessionRun& r) {
         r.submit(base);
         r.play(12 * 3);
         r.jump(50);
         const uint32_t v2 = r.submit(behindEdit);
         r.play(12 * 12);
         const size_t i = firstOf(r, v2);
         ASSERT_LT(i, r.trail.size());
         EXPECT_EQ(r.trail[i].frame, 50 * 5292);
     }},
    {"mute and solo",
     [](SessionRun& r) {
         r.submit(base);
         r.play(12 * 4);
         r.mute(1u << 2);
         r.play(12 * 4);
         r.mute(~(1u << 3));
         r.play(12 * 4);
         r.jump(30);
         r.play(12 * 8);
         EXPECT_EQ(continuity(r, 0, [](const Heard&, const Heard& b) { return b.frame == 30 * 5292; }), "");
     }},
    {"a refused version changes nothing",
     [](SessionRun& r) {
         r.submit(base);
         r.play(12 * 4);
         r.jump(20);
         EXPECT_EQ(r.submit(refused), 0u);
         EXPECT_NE(std::string(sessionRefusal(*r.session)), "");
         EXPECT_EQ(sessionStatus(*r.session).pendingRow, 20);
         r.play(12 * 4);
         EXPECT_EQ(r.trail.back().version, 1u);
         EXPECT_EQ(continuity(r, 0, [](const Heard&, const Heard& b) { return b.frame == 20 * 5292; }), "");
     }},
};

TEST(Session, EveryFrameHeardIsTheRenderOfItsVersion)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionRun run;
        c.script(run);
        EXPECT_EQ(run.mismatch, "");
    }
}

// Kept states stay within their bound, and a jump far back then costs one interval at most.
TEST(Session, KeptStatesWithinTheBound)
{
    SessionLimits limits;
    limits.keptBytes = 4 << 20;
    std::unique_ptr<Session, void (*)(Session*)> s(newSession(limits), freeSession);
    const std::string text = base;
    ASSERT_EQ(submitVersion(*s, text.data(), text.size()), 1u);
    while (workSession(*s, 1 << 16)) {
    }
    const SessionStatus st = sessionStatus(*s);
    EXPECT_LE(st.keptBytes, limits.keptBytes);
    EXPECT_GT(st.keptStates, 2);
    EXPECT_GE(st.keptUpToRow, 64);
    EXPECT_EQ(st.endFrame, -2) << "t1 and t2 loop";
    jumpTo(*s, 61);
    int64_t mixed = 0;
    while (sessionStatus(*s).pending != PendingKind::none) {
        workSession(*s, 1000);
        mixed += 1000;
    }
    EXPECT_LE(mixed, int64_t(st.keptEveryRows) * 5292 + 1000);
    EXPECT_EQ(sessionStatus(*s).frame, 61 * 5292);
}

// A song whose tracks end: its end is searched while it plays, and it stops where the renderer's search says.
TEST(Session, EndFoundWhilePlaying)
{
    const std::string text = "bpm:125\ni1:saha,2,1,1,2000,0,0\ni2:sini,2,1,1,4000,0,-60\n"
                             "p1:echo1,c3,e3\np2:a2\nt1:p1,p1\nt2:p2\n";
    std::unique_ptr<Synth> alone(new Synth);
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    initSynth(*alone, deviceRate);
    ASSERT_EQ(parseSong(*alone, copy.data()), 0);
    SongEnd end;
    ASSERT_TRUE(findSongEnd(*alone, end));
    ASSERT_FALSE(end.loops);
    ASSERT_GT(end.frames, 6 * 5292) << "the echo rings on after the last row";

    std::unique_ptr<Session, void (*)(Session*)> s(newSession(), freeSession);
    ASSERT_EQ(submitVersion(*s, text.data(), text.size()), 1u);
    EXPECT_EQ(sessionStatus(*s).endFrame, -1) << "worked out before the first sound";
    std::vector<uint8_t> out(size_t(chunk) * deviceFrameBytes);
    for (int i = 0; i < 10000 && !sessionStatus(*s).ended; i++) {
        mixSession(*s, out.data(), chunk);
        workSession(*s, 2000);
    }
    const SessionStatus st = sessionStatus(*s);
    EXPECT_TRUE(st.ended);
    EXPECT_EQ(st.endFrame, end.frames);
    EXPECT_EQ(st.frame, end.frames);
    mixSession(*s, out.data(), chunk);
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0)) << "sound after the end";
}

// A version's places are read from its one parse, in the text as submitted.
TEST(Session, PlacesOfTheHeardVersion)
{
    std::unique_ptr<Session, void (*)(Session*)> s(newSession(), freeSession);
    const std::string text = edited("t2:p2,p2,p3", "t2: p2, p2,p3");
    const uint32_t v = submitVersion(*s, text.data(), text.size());
    ASSERT_EQ(v, 1u);
    const TextPlace e = entryPlace(*s, v, 2, 1);
    ASSERT_GE(e.offset, 0);
    EXPECT_EQ(text.substr(size_t(e.offset), size_t(e.length)), "p2");
    EXPECT_EQ(e.line, 10);
    EXPECT_EQ(e.column, 9);
    const TextPlace slot = slotPlace(*s, v, 3, 5);  // the argument of vol
    EXPECT_EQ(text.substr(size_t(slot.offset), size_t(slot.length)), "50");
    bool isTrack = false;
    int number = 0, index = 0;
    ASSERT_TRUE(fieldAt(*s, v, slot.offset + 1, isTrack, number, index));
    EXPECT_FALSE(isTrack);
    EXPECT_EQ(number, 3);
    EXPECT_EQ(index, 5);
    EXPECT_EQ(entryStartRow(*s, v, 2, 2), 16);
    EXPECT_EQ(entryStartRow(*s, v, 1, 8), -1);  // loop
}

// A list that fills (rows of 12 frames: more row starts than it holds in a buffer; a loop of two
// rows returning at every other) cuts the chunk there; the next call goes on with the event that did not
// fit. Cut or not, the same sound and the same events at the same frames, each inside its chunk.
TEST(Session, EventsThatDoNotFitCutTheChunk)
{
    const std::string fast = "bpm:55125\ni1:saha,2,5,1,3000,0,0\np1:c3,00,e3\nt1:p1,loop\n";
    ASSERT_EQ(tempoRowFrames(deviceRate, 55125), 12);
    struct Told {
        SessionEventKind kind;
        int64_t at, frame;
    };
    auto play = [&](bool loop, int32_t frames, int32_t piece, std::vector<uint8_t>& out, std::vector<Told>& told,
                    int& cuts) {
        std::unique_ptr<Session, void (*)(Session*)> s(newSession(), freeSession);
        ASSERT_EQ(submitVersion(*s, fast.data(), fast.size()), 1u);
        if (loop) {
            setLoop(*s, 0, 2);
            while (sessionStatus(*s).pending != PendingKind::none)
                workSession(*s, 1 << 16);
        }
        out.assign(size_t(frames) * deviceFrameBytes, 0);
        SessionEvents events;
        for (int32_t done = 0; done < frames;) {
            const int32_t asked = std::min(piece, frames - done);
            const int32_t mixed = mixSession(*s, out.data() + size_t(done) * deviceFrameBytes, asked, &events);
            ASSERT_GT(mixed, 0);
            for (int i = 0; i < events.count; i++)
                ASSERT_LT(events.list[i].offset, mixed) << "an event outside the frames mixed";
            if (mixed < asked) {
                // A turn keeps a place for the row start at its frame: one may be left free.
                EXPECT_GE(events.count, sessionEventRoom - 1) << "cut short with room left";
                cuts++;
            }
            for (int i = 0; i < events.count; i++)
                told.push_back({events.list[i].kind, done + events.list[i].offset, events.list[i].frame});
            done += mixed;
        }
    };
    for (const bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "a loop of two rows" : "no loop");
        std::vector<uint8_t> whole, pieces;
        std::vector<Told> toldWhole, toldPieces;
        int cutsWhole = 0, cutsPieces = 0;
        play(loop, deviceBufferFrames * 4, deviceBufferFrames, whole, toldWhole, cutsWhole);
        play(loop, deviceBufferFrames * 4, 5, pieces, toldPieces, cutsPieces);
        EXPECT_GE(cutsWhole, 4 * (deviceBufferFrames / 12) / sessionEventRoom);
        EXPECT_EQ(cutsPieces, 0);
        EXPECT_EQ(whole, pieces);
        ASSERT_EQ(toldWhole.size(), toldPieces.size());
        // The takeover, every row, and a return at each pass of the loop but the first.
        const size_t rowStarts = (4 * deviceBufferFrames + 11) / 12, passes = (4 * deviceBufferFrames + 23) / 24;
        ASSERT_EQ(toldWhole.size(), 1 + rowStarts + (loop ? passes - 1 : 0));
        for (size_t i = 0; i < toldWhole.size(); i++) {
            EXPECT_EQ(toldWhole[i].kind, toldPieces[i].kind) << "event " << i;
            EXPECT_EQ(toldWhole[i].at, toldPieces[i].at) << "event " << i;
            EXPECT_EQ(toldWhole[i].frame, toldPieces[i].frame) << "event " << i;
        }
        for (size_t i = 1, row = 0; i < toldWhole.size(); i++) {
            if (toldWhole[i].kind != SessionEventKind::rowStart) {
                EXPECT_EQ(toldWhole[i].kind, SessionEventKind::loopReturn) << "event " << i;
                continue;
            }
            EXPECT_EQ(toldWhole[i].frame, loop ? row % 2 * 12 : toldWhole[i].at) << "event " << i;
            EXPECT_EQ(toldWhole[i].at, int64_t(row++) * 12) << "event " << i;
        }
    }
}

// Commands are numbered in the order given; the status names the last one applied: a jump or a
// version once it is heard next, the rest at once; a jump tells its number where it lands.
TEST(Session, CommandsAreNumberedAndTheAppliedOneNamed)
{
    std::unique_ptr<Session, void (*)(Session*)> s(newSession(), freeSession);
    std::vector<uint8_t> out(size_t(chunk) * deviceFrameBytes);
    SessionEvents events;
    auto applied = [&] { return sessionStatus(*s).appliedCommand; };
    auto settle = [&] {
        while (sessionStatus(*s).pending == PendingKind::jump || sessionStatus(*s).pending == PendingKind::version)
            workSession(*s, 1 << 16);
    };
    ASSERT_EQ(submitVersion(*s, base.data(), base.size()), 1u);
    EXPECT_EQ(sessionStatus(*s).lastCommand, 1u);
    EXPECT_EQ(applied(), 1u) << "the first version plays at once";
    mixSession(*s, out.data(), chunk, &events);
    ASSERT_GE(events.count, 2);
    EXPECT_EQ(events.list[0].kind, SessionEventKind::takeOver);
    EXPECT_EQ(events.list[0].command, 1u);
    EXPECT_EQ(events.list[1].kind, SessionEventKind::rowStart);

    EXPECT_EQ(jumpTo(*s, 40), 2u);
    EXPECT_EQ(setMuted(*s, 0), 3u);
    EXPECT_EQ(applied(), 1u) << "the jump waits for its state, and the mute after it counts after it";
    settle();
    EXPECT_EQ(applied(), 1u) << "landed, but not told yet";
    mixSession(*s, out.data(), chunk, &events);
    EXPECT_EQ(applied(), 3u);
    ASSERT_GE(events.count, 2);
    EXPECT_EQ(events.list[0].kind, SessionEventKind::jumpLanded);
    EXPECT_EQ(events.list[0].command, 2u);
    EXPECT_EQ(events.list[0].row, 40);
    EXPECT_EQ(events.list[0].offset, 0);

    // Two jumps before either lands: the second is the one told, and both are applied then.
    EXPECT_EQ(jumpTo(*s, 8), 4u);
    EXPECT_EQ(jumpTo(*s, 16), 5u);
    EXPECT_EQ(applied(), 3u);
    settle();
    mixSession(*s, out.data(), chunk, &events);
    EXPECT_EQ(applied(), 5u);
    ASSERT_GE(events.count, 1);
    EXPECT_EQ(events.list[0].kind, SessionEventKind::jumpLanded);
    EXPECT_EQ(events.list[0].command, 5u);

    // A version of another tempo waits for a row start; a refused text is a command that changes nothing.
    const uint32_t v2 = submitVersion(*s, tempoEdit.data(), tempoEdit.size());
    EXPECT_EQ(sessionStatus(*s).lastCommand, 6u);
    EXPECT_EQ(submitVersion(*s, refused.data(), refused.size()), 0u);
    EXPECT_EQ(sessionStatus(*s).lastCommand, 7u);
    EXPECT_EQ(applied(), 5u);
    bool tookOver = false;
    for (int i = 0; i < 40 && !tookOver; i++) {
        workSession(*s, 1 << 16);
        mixSession(*s, out.data(), chunk, &events);
        for (int k = 0; k < events.count; k++)
            if (events.list[k].kind == SessionEventKind::takeOver) {
                tookOver = true;
                EXPECT_EQ(events.list[k].version, v2);
                EXPECT_EQ(events.list[k].command, 6u);
                EXPECT_EQ(events.list[k].frame % tempoRowFrames(deviceRate, 150), 0);
            }
    }
    EXPECT_TRUE(tookOver);
    EXPECT_EQ(applied(), 7u);

    // Cancelling a jump applies it as cancelled: nothing lands.
    EXPECT_EQ(jumpTo(*s, 60), 8u);
    EXPECT_EQ(cancelPending(*s), 9u);
    EXPECT_EQ(applied(), 9u);
    workSession(*s, 1 << 16);
    mixSession(*s, out.data(), chunk, &events);
    for (int k = 0; k < events.count; k++)
        EXPECT_NE(events.list[k].kind, SessionEventKind::jumpLanded);
}

}  // namespace
