// The live controller with a stand-in device: what the main thread says is heard against what the device was given.
// SPDX-License-Identifier: MIT
#include "controller.h"
#include "session_judge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string looping =
    "bpm:125\n"
    "i1:saha,2,5,1,3000,0,0\n"
    "i2:sini,2,7,1,8000,2,0,70,30\n"
    "p1:echo1,c3,00,e3,g3,00,c4,00\n"
    "p2:c2,00,00,00,g2,00,00,00\n"
    "t1:p1,p1,p1,p1,p1,p1,p1,p1,loop\n"
    "t2:p2,p2,p2,loop\n";
const std::string ending = "bpm:125\ni1:saha,2,1,1,2000,0,0\np1:echo1,c3,00,e3,00,g3,00,c4,00\nt1:p1,p1\n";

// A device that takes buffers when told to, its stream kept. The controller is made with the
// recording's rule (the device waits for the worker), so no buffer is ever a gap.
struct Device {
    Controller* controller = nullptr;
    std::vector<uint8_t> stream;
    PlayerSnapshot snap;
    std::vector<SessionEvent> turns;  // of every look

    explicit Device(const std::string& text)
    {
        Session* session = newSession();
        EXPECT_EQ(submitVersion(*session, text.data(), text.size()), 1u);
        controller = startController(session, true);
    }
    ~Device() { stopController(controller); }
    // Plays `buffers` buffers, then gives the worker time to fill the ring again: a real device's
    // pace, at which the ring holds what was mixed after a command before it is played.
    void play(int buffers)
    {
        std::vector<uint8_t> buffer(deviceBufferBytes);
        for (int i = 0; i < buffers; i++) {
            controllerCallback(controller, buffer.data(), deviceBufferBytes);
            stream.insert(stream.end(), buffer.begin(), buffer.end());
        }
        look();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (snap.ringFrames < controllerRingFrames && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            look();
        }
    }
    // Plays `buffers` buffers with no look in between.
    void playUnseen(int buffers)
    {
        std::vector<uint8_t> buffer(deviceBufferBytes);
        for (int i = 0; i < buffers; i++) {
            controllerCallback(controller, buffer.data(), deviceBufferBytes);
            stream.insert(stream.end(), buffer.begin(), buffer.end());
        }
    }
    void look()
    {
        snap = takeSnapshot(*controller);
        turns.insert(turns.end(), snap.turns.begin(), snap.turns.end());
    }
    // Plays until `done` holds, at most `buffers` buffers (the worker runs on: what it sent may
    // take a few looks to arrive); false if it never did.
    template <typename Done>
    bool playUntil(Done done, int buffers = 2000)
    {
        for (int i = 0; i < buffers; i++) {
            play(1);
            if (done())
                return true;
        }
        return false;
    }
    int64_t played() const { return int64_t(stream.size()) / deviceFrameBytes; }
    // The last `frames` frames played are the render from `frame` on.
    std::string tailIs(const std::string& text, int64_t frame, int64_t frames) const
    {
        return judgeSegment(stream.data() + stream.size() - size_t(frames) * deviceFrameBytes, int32_t(frames), 1, text,
                            frame, 0);
    }
};

constexpr int64_t rows125 = 5292;

TEST(Controller, HeardAsTheEventsSay)
{
    Device d(looping);
    // From the start: the frame after the last one played, its row, the pictures' frame the same.
    ASSERT_TRUE(d.playUntil([&] { return d.snap.heard.frame >= 3 * rows125 + 100; }));
    EXPECT_FALSE(d.snap.heard.silent);
    EXPECT_EQ(d.snap.heard.version, 1u);
    EXPECT_EQ(d.snap.heard.frame, d.played()) << "no turn yet: every frame played is the song's next";
    EXPECT_EQ(d.snap.heard.row, (d.played() - 1) / rows125);
    EXPECT_EQ(heardFrame(*d.controller), d.played());

    // A jump is not heard until the device plays its landing; then the frames since are the render
    // from its row.
    const uint32_t jump = requestJump(*d.controller, 16);
    EXPECT_FALSE(jumpHeard(takeSnapshot(*d.controller), jump)) << "heard before any frame was played";
    bool early = false;  // the session landed it and the device still plays what came before
    ASSERT_TRUE(d.playUntil([&] {
        early |= jumpHeard(d.snap, jump) && d.snap.heard.landedCommand != jump;
        return jumpHeard(d.snap, jump);
    }));
    EXPECT_FALSE(early) << "heard before the device played its landing";
    EXPECT_EQ(d.snap.heard.landedCommand, jump);
    const int64_t since = d.snap.heard.frame - 16 * rows125;
    ASSERT_GT(since, 0);
    ASSERT_LE(since, d.played());
    EXPECT_EQ(d.tailIs(looping, 16 * rows125, since), "");
    EXPECT_EQ(d.snap.heard.row, (d.snap.heard.frame - 1) / rows125);
    EXPECT_EQ(heardFrame(*d.controller), d.snap.heard.frame);

    // Two quick jumps: the first lands or is overtaken, and counts as heard only once a landing
    // is played; when the second's is, both are.
    const uint32_t first = requestJump(*d.controller, 40);
    const uint32_t second = requestJump(*d.controller, 64);
    ASSERT_TRUE(d.playUntil([&] {
        early |= jumpHeard(d.snap, first) && d.snap.heard.landedCommand < first;
        return jumpHeard(d.snap, second);
    }));
    EXPECT_FALSE(early) << "heard before the device played a landing";
    EXPECT_TRUE(jumpHeard(d.snap, first));
    EXPECT_GE(d.snap.heard.row, 64);
    const int64_t after = d.snap.heard.frame - 64 * rows125;
    ASSERT_GT(after, 0);
    EXPECT_EQ(d.tailIs(looping, 64 * rows125, after), "");
}

TEST(Controller, ALookAfterLongStillHearsWhereTheDeviceIs)
{
    // Rows of 6 frames: about 100,000 row starts before the first look, more than the worker keeps
    // for the main thread, so the oldest (the jump's landing among them) are dropped.
    const std::string fast = "bpm:100000\ni1:saha,2,5,1,30,0,0\np1:c3,00,e3,g3\nt1:p1,loop\n";
    const int64_t rowFrames = 6;
    Device d(fast);
    const uint32_t jump = requestJump(*d.controller, 5000);
    d.playUnseen(600);
    // The worker tells what it mixed a little after mixing it: the last buffers played may need
    // a few looks more (the first one found the mailbox full).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (d.look(); d.snap.heard.frame != heardFrame(*d.controller) && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        d.look();
    }
    ASSERT_EQ(d.snap.heard.frame, heardFrame(*d.controller)) << "the song heard never caught up with the device";
    EXPECT_TRUE(jumpHeard(d.snap, jump)) << "the jump never landed (applied " << d.snap.status.appliedCommand << ")";
    EXPECT_FALSE(d.snap.heard.silent);
    const int64_t frames = 100000;  // well after the landing
    ASSERT_GT(d.snap.heard.frame, 5000 * rowFrames + frames);
    EXPECT_EQ(d.snap.heard.row, (d.snap.heard.frame - 1) / rowFrames);
    EXPECT_EQ(d.tailIs(fast, d.snap.heard.frame - frames, frames), "") << "the song heard is not where the device is";
}

TEST(Controller, TheEndIsHeardWhereTheRenderEnds)
{
    Device d(ending);
    ASSERT_TRUE(d.playUntil([&] { return d.snap.heard.ended; }, 4000));
    EXPECT_TRUE(d.snap.heard.silent);
    EXPECT_EQ(d.snap.heard.frame, renderedEnd(ending));
    ASSERT_FALSE(d.turns.empty());
    EXPECT_EQ(d.turns.back().kind, SessionEventKind::end) << "the end was not the last turn heard";
    EXPECT_EQ(d.turns.back().frame, renderedEnd(ending));
    EXPECT_EQ(d.tailIs(ending, 0, d.played()), "");
}

}  // namespace
