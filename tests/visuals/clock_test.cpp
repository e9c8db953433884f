// Tests of the timeline's clock for runs on a virtual clock: frame times, the audio a device has mixed, a run's length.
// SPDX-License-Identifier: MIT
#include "visuals_fixture.h"

namespace {

TEST(TimelineClock, FrameTimesRoundToTheNearestMillisecondHalvesUp)
{
    const struct { int64_t frame; int fps; int64_t ms; } cases[] = {
        {0, 60, 0}, {1, 60, 17}, {2, 60, 33}, {60, 60, 1000},  // 16.67, 33.33
        {1, 80, 13}, {3, 240, 13}, {1, 240, 4},                 // 12.5 and 12.5 up, 4.17 down
        {7, 1, 7000}, {1, 3, 333}, {2, 3, 667},
    };
    for (const auto& c : cases)
        EXPECT_EQ(frameMs(c.frame, c.fps), c.ms) << "frame " << c.frame << " at " << c.fps << " fps";
}

TEST(TimelineClock, AudioIsMixedInWholeBuffersAheadOfTheTime)
{
    // 44.1 frames per ms; a buffer that has begun to play has been mixed. 10240 ms is exactly
    // 441 buffers of 1024 frames.
    const struct { int64_t ms; int64_t frames; } cases[] = {
        {0, 0}, {1, 1024}, {23, 1024}, {24, 2048}, {10239, 441 * 1024}, {10240, 441 * 1024}, {10241, 442 * 1024},
    };
    for (const auto& c : cases)
        EXPECT_EQ(audioFramesAt(c.ms), c.frames) << c.ms << " ms";
}

TEST(TimelineClock, RunLengthsAtFixedRates)
{
    // The timeline ends at audio frame 5,761,792, inside buffer 5627, which begins at frame
    // 5,761,024 and so is mixed from ms 130,636 on. The first frame drawn from then on is the
    // last: at 60 fps frame 7839 (130,650 ms). At 240 fps only every third frame passes the gate.
    const struct { int fps; int64_t frames; } cases[] = {{1, 132}, {25, 3267}, {60, 7840}, {240, 31354}};
    for (const auto& c : cases)
        EXPECT_EQ(runFrameCount(c.fps), c.frames) << c.fps << " fps";
}

// renderFrame itself, driven on the virtual clock as the capture drives it, ends the demo on
// exactly the frame the run's length says is the last.
TEST_F(VisualsTest, ARunAtAFixedRateEndsOnItsLastCountedFrame)
{
    for (int fps : {1, 25, 60, 111, 130, 240}) {  // at 130 fps the gate skips a frame near the end
        SetUp();
        glRecording = false;
        int64_t frame = 0;
        for (; visuals.framesPastEnd == 0; frame++) {
            const int64_t ms = frameMs(frame, fps);
            synth.sampleCounter.store(int32_t(audioFramesAt(ms)));
            renderFrame(visuals, int(ms));
        }
        EXPECT_EQ(frame, runFrameCount(fps)) << fps << " fps";
    }
    glRecording = true;
}

}  // namespace
