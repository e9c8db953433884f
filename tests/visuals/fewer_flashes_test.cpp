// Tests of the fewer-flashes mode against the recording GL: the demo's own frame, then its pass.
// SPDX-License-Identifier: MIT
#include <algorithm>
#include <array>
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

// What GL shows under the pass, as it computes it: the frame drawn (one colour over the view, or
// one per half of it), the larger of it and the held picture where the pass draws that under
// GL_MAX, read back by the guard; the held picture is what the pass last handed to the texture.
struct ShownPictures {
    std::vector<uint8_t> held = std::vector<uint8_t>(viewWidth * viewHeight * 4, 0);
    std::vector<uint8_t> view = held;
    std::vector<GlCall> heldQuad;  // the calls of the last held picture drawn, glBegin to glEnd
    bool drawingHeld = false;

    void paint(const uint8_t left[3], const uint8_t right[3])
    {
        for (int x = 0; x < viewWidth; x++)
            std::copy(x < viewWidth / 2 ? left : right, (x < viewWidth / 2 ? left : right) + 3, &view[x * 4]);
        for (int y = 1; y < viewHeight; y++)
            std::copy(view.begin(), view.begin() + viewWidth * 4, view.begin() + y * viewWidth * 4);
    }

    void follow(const GlCall& call)
    {
        if (call.name == "glBegin" && call.state.boundTexture == shownTexture) {
            EXPECT_EQ(call.state.blendEquation, GLenum(GL_MAX));
            EXPECT_EQ(call.state.texEnvMode, GLenum(GL_MODULATE));
            EXPECT_TRUE(call.state.color[0] == 1.0f && call.state.color[1] == 1.0f && call.state.color[2] == 1.0f);
            for (size_t i = 0; i < view.size(); i++)
                view[i] = std::max(view[i], held[i]);
            heldQuad.clear();
            drawingHeld = true;
        }
        if (drawingHeld) {
            heldQuad.push_back(call);
            drawingHeld = call.name != "glEnd";
        }
        if (call.name == "glTexSubImage2D") {
            EXPECT_EQ(call.state.boundTexture, shownTexture);
            const auto* pixels = static_cast<const uint8_t*>(call.pixels);
            held.assign(pixels, pixels + held.size());
        }
    }
};

// A run of the pass alone: frame f drawn at frameMs(f, fps), its two halves the colours
// drawn(ms) gives (as the glow pass leaves them, 8-bit); returns the colour of each half shown in
// each frame, left then right.
using Colour = std::array<uint8_t, 3>;
std::vector<std::array<Colour, 2>> shownHalves(int fps, int frames,
                                               const std::function<std::array<Colour, 2>(int)>& drawn,
                                               std::vector<GlCall>* heldQuad = nullptr)
{
    startFreshRun();
    visuals.reduceFlashes = true;
    setupTextures(visuals);
    ShownPictures gl;
    glReadPixelsHook = [&](uint8_t* to) { std::copy(gl.view.begin(), gl.view.end(), to); };
    glOnCall = [&](const GlCall& call) { gl.follow(call); };
    std::vector<std::array<Colour, 2>> shown;
    int lastMs = 0;
    for (int f = 1; f <= frames; f++) {
        const int ms = int(frameMs(f, fps));
        const auto halves = drawn(ms);
        gl.paint(halves[0].data(), halves[1].data());
        glCalls.clear();
        glEnable(GL_BLEND);
        glEnable(GL_TEXTURE_2D);
        fewerFlashesPass(visuals, 1.1f, ms - lastMs);
        const auto at = [&](int x) {
            const uint8_t* p = &gl.view[(viewHeight / 2 * viewWidth + x) * 4];
            return Colour{p[0], p[1], p[2]};
        };
        shown.push_back({at(0), at(viewWidth - 1)});
        lastMs = ms;
    }
    glOnCall = nullptr;
    glReadPixelsHook = nullptr;
    glCalls.clear();
    if (heldQuad)
        *heldQuad = gl.heldQuad;
    return shown;
}

// The most flashes of a place in any second from frame `from` on, counted as the photosensitivity
// guideline does: opposing changes of relative luminance by 0.1 or more with the darker side below
// 0.8, or of the red measure ((R - G - B) * 320 of a saturated red) by 20; two to a flash. `slack`
// counts as a video of the picture might, whose encoding moves colours a little: steps of 0.08
// and 17, and darker sides below 0.82.
int mostFlashesInASecond(const std::vector<Colour>& colours, int fps, int from, bool slack = false)
{
    auto linear = [](int code) {
        const double c = code / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    int most = 0;
    for (int kind = 0; kind < 2; kind++) {
        auto measure = [&](const Colour& c) {
            const double r = linear(c[0]), g = linear(c[1]), b = linear(c[2]);
            if (kind == 0)
                return 0.2126 * r + 0.7152 * g + 0.0722 * b;
            return r + g + b > 0 && r >= 0.8 * (r + g + b) ? (r - g - b) * 320 : 0.0;
        };
        const double step = kind == 0 ? (slack ? 0.08 : 0.1) : (slack ? 17.0 : 20.0);
        const double darkBelow = slack ? 0.82 : 0.8;
        std::vector<int> turnedAt;
        double low = measure(colours[0]), high = low;
        int direction = 0;
        for (size_t f = 1; f < colours.size(); f++) {
            const double value = measure(colours[f]);
            const bool rise = value - low >= step && direction != 1 && (kind == 1 || low < darkBelow);
            const bool fall = high - value >= step && direction != -1 && (kind == 1 || value < darkBelow);
            if (rise || fall) {
                direction = rise ? 1 : -1;
                low = high = value;
                turnedAt.push_back(int(f));
            } else {
                low = std::min(low, value);
                high = std::max(high, value);
            }
        }
        for (size_t i = 0; i < turnedAt.size(); i++) {
            if (turnedAt[i] < from)
                continue;
            size_t j = i;
            while (j < turnedAt.size() && turnedAt[j] < turnedAt[i] + fps)
                j++;
            most = std::max(most, int(j - i) / 2);
        }
    }
    return most;
}

// The first frame in which two runs differ, -1 for none.
int firstDifference(const std::vector<std::array<Colour, 2>>& a, const std::vector<std::array<Colour, 2>>& b)
{
    for (size_t f = 0; f < std::min(a.size(), b.size()); f++)
        if (a[f] != b[f])
            return int(f);
    return a.size() == b.size() ? -1 : int(std::min(a.size(), b.size()));
}

std::vector<Colour> half(const std::vector<std::array<Colour, 2>>& frames, int which)
{
    std::vector<Colour> colours;
    for (const auto& f : frames)
        colours.push_back(f[which]);
    return colours;
}

class FewerFlashesTest : public VisualsTest {
protected:
    void TearDown() override
    {
        visuals.reduceFlashes = false;
        VisualsTest::TearDown();
    }
};

TEST_F(FewerFlashesTest, SetupAddsTheHeldPictureAfterTheDemosOwnTextures)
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
    // RGBA, as the guard reads the picture back and hands it over, in both ports.
    EXPECT_EQ(glCalls.back().name, "glTexImage2D");
    EXPECT_EQ(glCalls.back().args[2], GL_RGBA);
    EXPECT_EQ(glCalls.back().args[6], GL_RGBA);
}

TEST_F(FewerFlashesTest, EveryFrameIsTheDemosOwnFrameThenThePassLeavingTheSameState)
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
            // The guard follows the whole view as shown, read once.
            size_t reads = 0;
            for (size_t i = theirs.size(); i < mine.size(); i++)
                if (mine[i].name == "glReadPixels") {
                    reads++;
                    EXPECT_EQ(describe(mine[i]), describe(GlCall{"glReadPixels", {0, 0, viewWidth, viewHeight, GL_RGBA, GL_UNSIGNED_BYTE}, false, nullptr, {}}));
                }
            EXPECT_EQ(reads, 1u);
        }
    }
}

Colour grey(double share)
{
    const auto code = uint8_t(std::lround(share * 255));
    return {code, code, code};
}

TEST_F(FewerFlashesTest, StrobesAreHeldToThreeFlashesASecondAndOnlyWhereTheyStrobe)
{
    // The left half strobes (white on black or on grey, or red on black), the right half is still
    // or changes slowly: at the desktop's, a browser's and the capture's frame rates, the left half
    // shows at most three flashes in any second where it would show more, and the right half is
    // shown exactly as drawn.
    const int rates[] = {111, 60, 30};
    const double paces[] = {4, 6, 10, 25};
    const struct { const char* what; Colour bright, dark; } strobes[] = {
        {"white on black", grey(1.0), grey(0.0)},
        {"white on grey", grey(1.0), grey(0.5)},
        {"grey on black", grey(0.6), grey(0.0)},
        {"red on black", {255, 0, 0}, grey(0.0)},
    };
    for (int fps : rates)
        for (double hz : paces)
            for (const auto& strobe : strobes) {
                SCOPED_TRACE(std::to_string(fps) + " fps, " + std::to_string(hz) + " Hz, " + strobe.what);
                auto drawn = [&](int ms) {
                    const Colour left = int(ms * 2 * hz / 1000) % 2 ? strobe.dark : strobe.bright;
                    return std::array<Colour, 2>{left, grey(0.5 + 0.4 * std::sin(ms / 700.0))};
                };
                std::vector<std::array<Colour, 2>> drawnFrames;
                for (int f = 1; f <= 2 * fps; f++)
                    drawnFrames.push_back(drawn(int(frameMs(f, fps))));
                if (fps / hz >= 2) {  // a strobe the frames can show at all
                    ASSERT_GT(mostFlashesInASecond(half(drawnFrames, 0), fps, 0), 3);
                }
                const auto shown = shownHalves(fps, 2 * fps, drawn);
                EXPECT_LE(mostFlashesInASecond(half(shown, 0), fps, 0, true), 3);
                auto still = shown;
                for (size_t f = 0; f < still.size(); f++)
                    still[f][0] = drawnFrames[f][0];
                ASSERT_EQ(firstDifference(still, drawnFrames), -1) << "the still half";
            }
}

TEST_F(FewerFlashesTest, WhatFlashesNoMoreThanTheGuidelineAllowsIsShownAsDrawn)
{
    // A lone flash, two flashes a second, slow fades, colours drifting: every frame as drawn.
    const struct { const char* what; std::function<Colour(int)> colour; } cases[] = {
        {"a lone flash", [](int ms) { return grey(ms >= 500 && ms < 520 ? 1.0 : 0.0); }},
        {"two flashes a second", [](int ms) { return grey(ms % 500 < 100 ? 1.0 : 0.1); }},
        {"a fade out and in", [](int ms) { return grey(ms < 1500 ? 1.0 : std::fabs(1.0 - (ms - 1500) / 1000.0)); }},
        {"colours drifting", [](int ms) {
             return Colour{uint8_t(128 + 127 * std::sin(ms / 300.0)), uint8_t(128 + 127 * std::cos(ms / 450.0)), 200};
         }},
    };
    for (int fps : {111, 60, 30})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(fps) + " fps, " + c.what);
            auto drawn = [&](int ms) { return std::array<Colour, 2>{c.colour(ms), c.colour(ms + 250)}; };
            std::vector<std::array<Colour, 2>> drawnFrames;
            for (int f = 1; f <= 4 * fps; f++)
                drawnFrames.push_back(drawn(int(frameMs(f, fps))));
            EXPECT_EQ(firstDifference(shownHalves(fps, 4 * fps, drawn), drawnFrames), -1);
        }
}

TEST_F(FewerFlashesTest, AHeldPlaceLetsGoOnceItsFlickerStops)
{
    // A second of a 10 Hz strobe, then black: shown black again within a second of the last flash
    // drawn, and black from then on.
    for (int fps : {111, 60, 30}) {
        SCOPED_TRACE(std::to_string(fps) + " fps");
        auto drawn = [](int ms) {
            const Colour c = grey(ms < 1000 && (ms / 50) % 2 == 0 ? 1.0 : 0.0);
            return std::array<Colour, 2>{c, c};
        };
        const auto shown = half(shownHalves(fps, 3 * fps, drawn), 0);
        int lastLit = -1;
        for (int f = 0; f < int(shown.size()); f++)
            if (shown[f] != grey(0.0))
                lastLit = f;
        ASSERT_GE(lastLit, 0);
        EXPECT_LE(frameMs(lastLit + 1, fps), 2000) << "lit until frame " << lastLit;
    }
}

TEST_F(FewerFlashesTest, TheHeldPictureLiesTexelForPixelOverTheView)
{
    std::vector<GlCall> quad;
    shownHalves(60, 60, [](int ms) { return std::array<Colour, 2>{grey((ms / 50) % 2), grey((ms / 50) % 2)}; }, &quad);
    ASSERT_EQ(quad.size(), 10u) << "no held picture drawn";
    // Four corners at depth 1, where the frustum is exactly 2 x 1.5, each with the texel of its pixel.
    for (size_t corner = 0; corner < 4; corner++) {
        const GlCall& tex = quad[1 + 2 * corner];
        const GlCall& vertex = quad[2 + 2 * corner];
        ASSERT_EQ(tex.name, "glTexCoord2f");
        ASSERT_EQ(vertex.name, "glVertex3f");
        EXPECT_EQ(vertex.args[2], -1.0);
        EXPECT_EQ(tex.args[0] * 1024, (vertex.args[0] + 1) / 2 * 640) << "corner " << corner;
        EXPECT_EQ(tex.args[1] * 512, (vertex.args[1] + 0.75) / 1.5 * 480) << "corner " << corner;
    }
}

}  // namespace
