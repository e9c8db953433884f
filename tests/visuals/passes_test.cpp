// Tests of setupTextures, the disc mask, and the feedback and glow passes against the recording GL.
// SPDX-License-Identifier: MIT
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "glport.h"
#include "visuals_fixture.h"

namespace {

constexpr int maskWidth = 1024, maskHeight = 512;

class PassesTest : public VisualsTest {
protected:
    void SetUp() override
    {
        VisualsTest::SetUp();
        setupTextures(visuals);
        ASSERT_FALSE(glCalls.empty());
        mask = static_cast<const uint8_t*>(glCalls.back().pixels);
        ASSERT_NE(mask, nullptr);
    }
    // Red byte of a mask pixel; row 0 is the bottom row.
    int maskAt(int row, int column) const { return mask[(row * maskWidth + column) * 3]; }
    const uint8_t* mask = nullptr;
};

// The call order is pinned by the golden GL log; here, what the frames need of the set-up: every
// texture a drawn frame binds has storage for the whole view and a filter that needs no mipmaps
// (else GL treats it as incomplete and draws without it), and only the mask receives pixels.
TEST_F(PassesTest, EveryTextureAFrameUsesIsReadyAfterSetup)
{
    struct Texture {
        int width = 0, height = 0;
        GLint minFilter = GL_NEAREST_MIPMAP_LINEAR;  // GL's default
        bool pixels = false;
    };
    std::map<GLuint, Texture> made;
    for (const GlCall& call : glCalls) {
        Texture& t = made[call.state.boundTexture];
        if (call.name == "glTexImage2D") {
            t.width = int(call.args[3]), t.height = int(call.args[4]);
            t.pixels = call.pixels != nullptr;
        } else if (call.name == "glTexParameteri" && call.args[1] == GL_TEXTURE_MIN_FILTER) {
            t.minFilter = GLint(call.args[2]);
        }
    }
    const size_t setupCalls = glCalls.size();
    const std::atomic<float> meter{0.5f};
    std::set<GLuint> used;
    for (int ms : {10, 20, 30})
        renderFrameAt(visuals, ms, 300448 + 100000 * ms, meter);  // the passes, the title ring, spirals and chain
    for (size_t i = setupCalls; i < glCalls.size(); i++)
        if (glCalls[i].name == "glBindTexture")
            used.insert(GLuint(glCalls[i].args[1]));
    ASSERT_FALSE(used.empty());
    for (GLuint name : used) {
        SCOPED_TRACE("texture " + std::to_string(name));
        ASSERT_TRUE(made.count(name));
        const Texture& t = made[name];
        EXPECT_GE(t.width, viewWidth);
        EXPECT_GE(t.height, viewHeight);
        EXPECT_TRUE(t.minFilter == GL_NEAREST || t.minFilter == GL_LINEAR) << t.minFilter;
        EXPECT_EQ(t.pixels, name == textureName(visuals.port, 3));
    }
}

TEST_F(PassesTest, MaskIsAWhiteDiscOfRadius220EdgeIncluded)
{
    const struct { int row, column, white; } pixels[] = {
        {240, 320, 255}, {240, 100, 255}, {240, 540, 255}, {240, 99, 0},  {240, 541, 0},
        {20, 320, 255},  {460, 320, 255}, {20, 319, 0},    {20, 321, 0},  {460, 321, 0},
        {19, 320, 0},    {461, 320, 0},   {0, 0, 0},       {479, 639, 0}, {240, 700, 0},
        {500, 320, 0},   {511, 1023, 0},  {85, 165, 255},  {84, 164, 0},  // 155^2 * 2 = 48050; 156^2 * 2 = 48672
    };
    for (const auto& p : pixels)
        EXPECT_EQ(maskAt(p.row, p.column), p.white) << "row " << p.row << " column " << p.column;

    // Greys never occur, the three bytes agree, and nothing outside the disc's square is lit.
    long white = 0;
    for (int row = 0; row < maskHeight; row++) {
        for (int column = 0; column < maskWidth; column++) {
            const uint8_t* rgb = &mask[(row * maskWidth + column) * 3];
            ASSERT_TRUE(rgb[0] == 0 || rgb[0] == 255);
            ASSERT_TRUE(rgb[1] == rgb[0] && rgb[2] == rgb[0]);
            if (rgb[0]) {
                white++;
                ASSERT_TRUE(row >= 20 && row <= 460 && column >= 100 && column <= 540) << row << "," << column;
                // Symmetric about the centre pixel.
                ASSERT_EQ(maskAt(480 - row, column), 255);
                ASSERT_EQ(maskAt(row, 640 - column), 255);
            }
        }
    }
    EXPECT_NEAR(double(white), 3.14159265 * 48400, 1500);
}

// The exact calls of both passes are in the golden frames (tests/visuals/golden/frames.log); here
// what each pass is for, over values the demo's frames do not reach.
TEST_F(PassesTest, FeedbackPassBlendsThePreviousPictureSmallerThenKeepsTheFrame)
{
    for (const float brightness : {0.0f, 0.95f, 0.4499f}) {
        SCOPED_TRACE("brightness " + std::to_string(brightness));
        resetGlRecorder();
        feedbackPass(visuals, brightness);
        ASSERT_FALSE(glCalls.empty());
        EXPECT_TRUE(matches(glCalls.front(), {"glBindTexture", {GL_TEXTURE_2D, 1}}));
        // One quad of the previous picture, tinted by the brightness and blended with the frame,
        // slightly beyond the view's depth, so that it comes out a little smaller.
        EXPECT_EQ(countCalls("glBegin"), 1u);
        for (const GlCall& call : glCalls) {
            if (call.name != "glVertex3f")
                continue;
            EXPECT_TRUE(call.state.blend && call.state.texture2d && call.state.boundTexture == 1);
            EXPECT_EQ(call.state.blendSrc, GLenum(GL_ONE_MINUS_DST_COLOR));
            EXPECT_EQ(call.state.blendDst, GLenum(GL_DST_COLOR));
            EXPECT_LE(call.state.color[0], brightness);
            EXPECT_GE(call.state.color[0], call.state.color[1]);
            EXPECT_GE(call.state.color[1], call.state.color[2]);
            EXPECT_EQ(call.state.color[2] == 0.0f, brightness == 0.0f);
            EXPECT_LT(call.args[2], -1.0);
        }
        // Then the frame, effects and feedback, is kept in texture 1 for the next one.
        EXPECT_TRUE(matches(glCalls.back(), {"glCopyTexSubImage2D", {GL_TEXTURE_2D, 0, 0, 0, 0, 0, 640, 480}}));
        EXPECT_EQ(glCalls.back().state.boundTexture, 1u);
    }
}

TEST_F(PassesTest, GlowPassAddsTwentyLayersAtAccumulatingDepths)
{
    const struct { float intensity, step, red, greenBlue; } cases[] = {
        {1.1f, -0.02f, float(1.1f * 0.25), float(1.1f * 0.2)},
        {11.0f, -0.05f, 2.75f, 2.2f},  // not limited here: GL clamps it
        {2.1f, -0.15f, float(2.1f * 0.25), float(2.1f * 0.2)},
        {1.1f, 0.0f, float(1.1f * 0.25), float(1.1f * 0.2)},
        {0.0f, 0.01f, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("intensity " + std::to_string(c.intensity));
        resetGlRecorder();
        glowPass(visuals, c.intensity, c.step);
        // The frame is copied into texture 2 before anything is drawn over it.
        ASSERT_GE(glCalls.size(), 2u);
        EXPECT_TRUE(matches(glCalls[0], {"glBindTexture", {GL_TEXTURE_2D, 2}}));
        EXPECT_TRUE(matches(glCalls[1], {"glCopyTexSubImage2D", {GL_TEXTURE_2D, 0, 0, 0, 0, 0, 640, 480}}));
        EXPECT_EQ(countCalls("glBegin"), 20u);
        EXPECT_EQ(countCalls("glCopyTexSubImage2D"), 1u);
        // Each layer added in the intensity's colour, the next one `step` further in depth.
        double depth = 0;
        for (const GlCall& call : glCalls) {
            if (call.name == "glTranslatef") {
                EXPECT_TRUE(matches(call, {"glTranslatef", {0, 0, c.step}}));
                depth += c.step;
            }
            if (call.name != "glVertex3f")
                continue;
            EXPECT_EQ(call.state.blendSrc, GLenum(GL_ONE));
            EXPECT_EQ(call.state.blendDst, GLenum(GL_ONE));
            EXPECT_EQ(call.state.boundTexture, 2u);
            EXPECT_EQ(call.state.color[0], c.red);
            EXPECT_EQ(call.state.color[1], c.greenBlue);
            EXPECT_EQ(call.state.color[2], c.greenBlue);
        }
        EXPECT_NEAR(depth, 20 * c.step, 1e-5);
    }
}

}  // namespace
