// Tests of the fewer-flashes mode against the recording GL: the demo's own frame, then its pass.
// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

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

// One place of the picture (one colour channel) under the recorded calls, as GL computes it: the
// fixed-function texture stage, the blend, and 8-bit storage in the view and in every texture.
struct OnePlace {
    double view = 0.0;
    std::map<GLuint, double> textures;

    static double stored(double value) { return std::round(std::clamp(value, 0.0, 1.0) * 255.0) / 255.0; }

    double fragment(const GlState& s, double* alpha)
    {
        *alpha = s.color[3];
        if (!s.texture2d)
            return s.color[0];
        const double texel = textures[s.boundTexture];
        if (s.texEnvMode == GL_MODULATE)
            return texel * s.color[0];
        EXPECT_EQ(s.texEnvMode, GLenum(GL_COMBINE));
        // GL's own sources: the texel, then the previous stage's colour (in stage 0, the primary).
        double value = texel;
        if (s.combineRgb == GL_SUBTRACT)
            value = texel - s.color[0];
        else if (s.combineRgb == GL_MODULATE)
            value = texel * s.color[0];
        else
            EXPECT_EQ(s.combineRgb, GLenum(GL_REPLACE));
        return std::clamp(value, 0.0, 1.0);
    }

    static double factor(GLenum f, double alpha)
    {
        switch (f) {
        case GL_ONE: return 1.0;
        case GL_ZERO: return 0.0;
        case GL_SRC_ALPHA: return alpha;
        case GL_ONE_MINUS_SRC_ALPHA: return 1.0 - alpha;
        }
        ADD_FAILURE() << "blend factor " << f;
        return 0.0;
    }

    void draw(const GlState& s)
    {
        double alpha;
        const double source = std::clamp(fragment(s, &alpha), 0.0, 1.0);
        if (!s.blend) {
            view = stored(source);
            return;
        }
        const double a = source * factor(s.blendSrc, alpha), b = view * factor(s.blendDst, alpha);
        switch (s.blendEquation) {
        case GL_FUNC_ADD: view = stored(a + b); break;
        case GL_MAX: view = stored(std::max(source, view)); break;
        default: ADD_FAILURE() << "blend equation " << s.blendEquation;
        }
    }

    void run(const std::vector<GlCall>& calls)
    {
        for (const GlCall& call : calls) {
            if (call.name == "glClear")
                view = 0.0;
            else if (call.name == "glCopyTexSubImage2D")
                textures[call.state.boundTexture] = view;
            else if (call.name == "glEnd")
                draw(call.state);
        }
    }
};

// Runs the fewer-flashes pass alone on one place: frame f is drawn at frameMs(f, fps) with the
// value drawn(ms) in the view, as the glow pass leaves it; returns the value shown in each frame.
std::vector<double> shownPlace(int fps, int frames, const std::function<double(int)>& drawn)
{
    startFreshRun();
    visuals.reduceFlashes = true;
    OnePlace place;
    setupTextures(visuals);
    place.run(glCalls);
    std::vector<double> shown;
    int lastMs = 0;
    for (int f = 1; f <= frames; f++) {
        const int ms = int(frameMs(f, fps));
        glCalls.clear();
        glEnable(GL_BLEND);
        glEnable(GL_TEXTURE_2D);
        place.view = OnePlace::stored(drawn(ms));
        fewerFlashesPass(visuals, 1.1f, ms - lastMs);
        place.run(glCalls);
        shown.push_back(place.view);
        lastMs = ms;
    }
    glCalls.clear();
    return shown;
}

// The most general flashes of a grey place in any second from frame `from` on, counted as the
// photosensitivity guideline does: opposing changes of relative luminance by 0.1 or more, the
// darker side below 0.8, two to a flash.
int mostFlashesInASecond(const std::vector<double>& codes, int fps, int from)
{
    auto luminance = [](double code) { return code <= 0.04045 ? code / 12.92 : std::pow((code + 0.055) / 1.055, 2.4); };
    std::vector<int> turnedAt;
    double low = luminance(codes[0]), high = low;
    int direction = 0;
    for (size_t f = 1; f < codes.size(); f++) {
        const double value = luminance(codes[f]);
        const bool rise = value - low >= 0.1 && direction != 1 && low < 0.8;
        const bool fall = high - value >= 0.1 && direction != -1 && value < 0.8;
        if (rise || fall) {
            direction = rise ? 1 : -1;
            low = high = value;
            turnedAt.push_back(int(f));
        } else {
            low = std::min(low, value);
            high = std::max(high, value);
        }
    }
    int most = 0;
    for (size_t i = 0; i < turnedAt.size(); i++) {
        if (turnedAt[i] < from)
            continue;
        size_t j = i;
        while (j < turnedAt.size() && turnedAt[j] < turnedAt[i] + fps)
            j++;
        most = std::max(most, int(j - i) / 2);
    }
    return most;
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

TEST_F(FewerFlashesTest, StrobesFasterThanTheFallSettleNearTheirBrightSide)
{
    // A place strobing between white and black or grey at 8 and 10 Hz, after a second to settle:
    // never more than three flashes in a second, at the desktop's, a browser's and the capture's
    // frame rates. The drawn strobe itself must count as flashing. (Slower strobes, 4 to 6 Hz here,
    // fall far enough between their bright phases to flash; a whole screen strobing at 4 to 10 Hz
    // flashes in a capture too: the limit doc/watching.md names.)
    const int rates[] = {111, 60, 30};
    const double paces[] = {8, 10};
    const double darks[] = {0.0, 0.5};
    for (int fps : rates)
        for (double hz : paces)
            for (double dark : darks) {
                SCOPED_TRACE(std::to_string(fps) + " fps, " + std::to_string(hz) + " Hz, dark " +
                             std::to_string(dark));
                auto drawn = [&](int ms) { return int(ms * 2 * hz / 1000) % 2 ? dark : 1.0; };
                std::vector<double> drawnCodes;
                for (int f = 1; f <= 3 * fps; f++)
                    drawnCodes.push_back(OnePlace::stored(drawn(int(frameMs(f, fps)))));
                ASSERT_GT(mostFlashesInASecond(drawnCodes, fps, fps), 3);
                EXPECT_LE(mostFlashesInASecond(shownPlace(fps, 3 * fps, drawn), fps, fps), 3);
            }
}

TEST_F(FewerFlashesTest, ALoneFlashIsShownAndGoneWithinASecond)
{
    // White for one frame (or 20 ms at the desktop's pace) on black: shown at once, a third of it
    // or more through the ease, then back to black (the ease's rounding may leave 3 of 255), alike
    // at every frame rate.
    for (int fps : {111, 60, 30}) {
        SCOPED_TRACE(std::to_string(fps) + " fps");
        const int flashMs = int(frameMs(fps / 2, fps));
        const auto shown = shownPlace(fps, 2 * fps, [&](int ms) { return ms >= flashMs && ms < flashMs + 20 ? 1.0 : 0.0; });
        const double peak = *std::max_element(shown.begin(), shown.end());
        EXPECT_GE(peak, 0.3);
        int blackAgain = -1;
        for (int f = fps / 2; f < int(shown.size()); f++)
            if (shown[f] <= 3 / 255.0) {
                blackAgain = f;
                break;
            }
        ASSERT_GE(blackAgain, 0) << "never black again";
        EXPECT_LE(frameMs(blackAgain + 1, fps) - flashMs, 1000) << "black again at frame " << blackAgain;
    }
}

TEST_F(FewerFlashesTest, SlowChangesAreFollowedClosely)
{
    // White that has long stopped rising, a fade out over two seconds and back in: the shown place
    // lags the drawn by the ease's 60 ms (0.03 at this pace) and a step or two of rounding.
    for (int fps : {111, 60, 30}) {
        SCOPED_TRACE(std::to_string(fps) + " fps");
        auto drawn = [](int ms) { return ms < 1500 ? 1.0 : ms < 3500 ? 1.0 - (ms - 1500) / 2000.0 : std::min(1.0, (ms - 3500) / 2000.0); };
        const auto shown = shownPlace(fps, 6 * fps, drawn);
        for (int f = fps; f < int(shown.size()); f++)
            ASSERT_NEAR(shown[f], OnePlace::stored(drawn(int(frameMs(f + 1, fps)))), 0.04) << "frame " << f;
    }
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
