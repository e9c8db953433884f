// Tests of the fewer-flashes mode against the recording GL: the demo's own frame, then its pass.
// SPDX-License-Identifier: MIT
#include <cmath>

#include "visuals_fixture.h"

namespace {

constexpr GLuint shownTexture = 4;

struct DrawnFrame {
    std::vector<GlCall> calls;
    GlState end;  // what the next frame starts from
};

// Draws a frame at each of `times` (ms) with the audio at `audioFrame` and `level`.
std::vector<DrawnFrame> runFrames(bool reduced, const std::vector<int>& times, int32_t audioFrame, float level)
{
    startFreshRun();
    visuals.reduceFlashes = reduced;
    setupTextures(visuals);
    std::vector<DrawnFrame> frames;
    for (int ms : times) {
        glCalls.clear();
        synth.sampleCounter.store(audioFrame);
        synth.audioLevel.store(level);
        EXPECT_EQ(renderFrame(visuals, ms), 1) << "ms " << ms;
        frames.push_back({glCalls, glState});
    }
    glCalls.clear();
    return frames;
}

// The alpha the ease keeps the last shown picture with.
double keptShare(const DrawnFrame& frame)
{
    for (const GlCall& call : frame.calls)
        if (call.name == "glColor4f")
            return call.args[3];
    ADD_FAILURE() << "no glColor4f in the frame";
    return -1;
}

// The bound of a frame's fall: the colour drawn with the shown picture under GL_MAX, grey, taken
// from the texel; -1 when there is none, and a failure for any other blend equation but GL's own.
double fallBound(const DrawnFrame& frame)
{
    double fall = -1;
    for (const GlCall& call : frame.calls) {
        if (call.name != "glBegin" || call.state.boundTexture != shownTexture)
            continue;
        const float* c = call.state.color;
        EXPECT_TRUE(c[0] == c[1] && c[1] == c[2]) << c[0] << " " << c[1] << " " << c[2];
        if (call.state.blendEquation == GL_MAX) {
            EXPECT_EQ(call.state.texEnvMode, GLenum(GL_COMBINE));
            EXPECT_EQ(call.state.combineRgb, GLenum(GL_SUBTRACT)) << "the bound is taken from the texel";
            EXPECT_EQ(fall, -1) << "one bounded pass a frame";
            fall = c[0];
        } else {
            EXPECT_EQ(call.state.blendEquation, GLenum(GL_FUNC_ADD));
        }
    }
    return fall;
}

class FewerFlashesTest : public VisualsTest {
protected:
    void TearDown() override
    {
        visuals.reduceFlashes = false;
        VisualsTest::TearDown();
    }
};

TEST_F(FewerFlashesTest, SetupAddsABlackShownPictureAfterTheDemosOwnTextures)
{
    setupTextures(visuals);
    const std::vector<GlCall> plain = glCalls;
    startFreshRun();
    visuals.reduceFlashes = true;
    setupTextures(visuals);
    ASSERT_GT(glCalls.size(), plain.size());
    for (size_t i = 0; i < plain.size(); i++)
        ASSERT_EQ(describe(glCalls[i]), describe(plain[i])) << "call " << i;
    EXPECT_EQ(glCalls[plain.size()].name, "glBindTexture");
    EXPECT_EQ(glCalls[plain.size()].args[1], shownTexture);
    // Cleared, then copied: the picture eases in from black as the demo itself fades in.
    const size_t clear = glCalls.size() - 2;
    EXPECT_EQ(describe(glCalls[clear]), "glClear(16384)");
    EXPECT_EQ(glCalls.back().name, "glCopyTexSubImage2D");
    EXPECT_EQ(glCalls.back().state.boundTexture, shownTexture);
}

TEST_F(FewerFlashesTest, EveryFrameIsTheDemosOwnFrameThenTheEaseLeavingTheSameState)
{
    // Scenes with every effect, the glow's colour at two strengths.
    const struct { const char* what; int32_t audioFrame; float level; } scenes[] = {
        {"title ring and spirals", framesForPosition(16), 0.9f},
        {"spirals and chain", framesForPosition(38) + 5000, 1.0f},
        {"title ring and ring sphere", framesForPosition(100), 0.4f},
        {"saturating glow", framesForPosition(120), 0.8f},
    };
    const std::vector<int> times = {9, 18, 51, 400, 2000};
    for (const auto& scene : scenes) {
        const auto plain = runFrames(false, times, scene.audioFrame, scene.level);
        const auto reduced = runFrames(true, times, scene.audioFrame, scene.level);
        for (size_t f = 0; f < times.size(); f++) {
            SCOPED_TRACE(std::string(scene.what) + ", ms " + std::to_string(times[f]));
            const auto& mine = reduced[f].calls;
            const auto& theirs = plain[f].calls;
            ASSERT_GT(mine.size(), theirs.size());
            for (size_t i = 0; i < theirs.size(); i++)
                ASSERT_EQ(describe(mine[i]), describe(theirs[i])) << "call " << i;
            // The next frame's title ring draws with the glow's colour and blend function.
            const GlState& a = reduced[f].end;
            const GlState& b = plain[f].end;
            EXPECT_EQ(std::vector<float>(a.color, a.color + 3), std::vector<float>(b.color, b.color + 3));
            EXPECT_EQ(a.blendSrc, b.blendSrc);
            EXPECT_EQ(a.blendDst, b.blendDst);
            EXPECT_EQ(a.blend, b.blend);
            EXPECT_EQ(a.texture2d, b.texture2d);
            EXPECT_EQ(a.blendEquation, b.blendEquation);
            EXPECT_EQ(a.texEnvMode, b.texEnvMode);
            EXPECT_EQ(a.matrixMode, GLenum(GL_MODELVIEW));
            // What is shown is kept for the next frame's ease.
            size_t copies = 0;
            for (size_t i = theirs.size(); i < mine.size(); i++)
                if (mine[i].name == "glCopyTexSubImage2D") {
                    copies++;
                    EXPECT_EQ(mine[i].state.boundTexture, shownTexture);
                }
            EXPECT_EQ(copies, 1u);
        }
    }
}

TEST_F(FewerFlashesTest, TheEaseAndTheFallAreSetInTimeNotInFrames)
{
    // Over a second at 111, 60, 30 and 10 frames a second: the ease keeps the same share of the
    // old picture (a third after 60 ms), and the fall bounds add up to the whole range, however
    // the frames fall.
    const int stepsMs[] = {9, 17, 33, 100};
    double afterSecond[4];
    for (int r = 0; r < 4; r++) {
        SCOPED_TRACE("every " + std::to_string(stepsMs[r]) + " ms");
        std::vector<int> times;
        for (int ms = stepsMs[r]; ms <= 1000; ms += stepsMs[r])
            times.push_back(ms);
        const auto frames = runFrames(true, times, framesForPosition(38), 0.5f);
        double kept = 1.0, fall = 0.0;
        for (size_t f = 0; f < frames.size(); f++) {
            kept *= keptShare(frames[f]);
            const double bound = fallBound(frames[f]);
            const int elapsed = times[f] - (f ? times[f - 1] : 0);
            EXPECT_NEAR(bound, elapsed * 0.001, 1e-7) << "frame " << f;
            fall += bound;
        }
        const int elapsed = times.back();
        afterSecond[r] = std::pow(kept, 1000.0 / elapsed);
        EXPECT_NEAR(std::pow(kept, 60.0 / elapsed), std::exp(-1.0), 1e-4);
        EXPECT_NEAR(fall * 1000 / elapsed, 1.0, 1e-5);
    }
    for (int r = 1; r < 4; r++)
        EXPECT_NEAR(afterSecond[r], afterSecond[0], 1e-6) << "every " << stepsMs[r] << " ms";
}

TEST_F(FewerFlashesTest, ALongPauseLetsEveryFallThrough)
{
    // After a stall of a second or more the bound is the whole range, not more: GL's colours stay
    // within it.
    const auto frames = runFrames(true, {9, 1009, 4009}, framesForPosition(38), 0.5f);
    EXPECT_EQ(fallBound(frames[1]), 1.0);
    EXPECT_EQ(fallBound(frames[2]), 1.0);
}

TEST_F(FewerFlashesTest, TheShownPictureLiesTexelForPixelOverTheView)
{
    const auto frames = runFrames(true, {9}, framesForPosition(16), 0.5f);
    const auto& calls = frames[0].calls;
    size_t begin = 0;
    for (size_t i = 0; i < calls.size(); i++)
        if (calls[i].name == "glBegin" && calls[i].state.boundTexture == shownTexture)
            begin = i;
    ASSERT_GT(begin, 0u);
    // Four corners at depth 1, where the frustum is exactly 2 x 1.5, each with the texel of its pixel.
    for (size_t corner = 0; corner < 4; corner++) {
        const GlCall& tex = calls[begin + 1 + 2 * corner];
        const GlCall& vertex = calls[begin + 2 + 2 * corner];
        ASSERT_EQ(tex.name, "glTexCoord2f");
        ASSERT_EQ(vertex.name, "glVertex3f");
        EXPECT_EQ(vertex.args[2], -1.0);
        EXPECT_EQ(tex.args[0] * 1024, (vertex.args[0] + 1) / 2 * 640) << "corner " << corner;
        EXPECT_EQ(tex.args[1] * 512, (vertex.args[1] + 0.75) / 1.5 * 480) << "corner " << corner;
    }
}

}  // namespace
