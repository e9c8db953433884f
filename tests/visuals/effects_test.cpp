// Tests of the scene effects and drawQuad against the recording GL: geometry, colours and level readings.
// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "visuals_fixture.h"

namespace {

// Collects the index in glCalls of every recorded call with the given name, in recording order;
// empty when no call has it, which the spiral test relies on for a level of 0.
std::vector<size_t> indicesOf(const std::string& name)
{
    std::vector<size_t> found;
    for (size_t i = 0; i < glCalls.size(); i++)
        if (glCalls[i].name == name)
            found.push_back(i);
    return found;
}

// The polygon's corners run (x0,y0), (-x0,y0), (-x0,y1), (x1,y1), so only the last corner uses x1;
// the last case, x0 0.3 and x1 0.7, puts the second corner at -0.3, not 0.7.
TEST_F(VisualsTest, DrawQuadMirrorsX0AndTakesX1ForTheLastCorner)
{
    const struct { float x0, y0, y1, x1, z; } uses[] = {
        {-0.1f, -0.075f, 0.075f, -0.1f, 1.2f},  // title cell
        {0.0f, -0.1f, 0.0f, -0.1f, -0.59f},     // chain link: first two corners coincide
        {-1.0f, -0.75f, 0.75f, -1.0f, -1.02f},  // feedback
        {0.3f, 0.1f, 0.2f, 0.7f, 5.0f},         // no symmetry assumed
    };
    for (const auto& q : uses) {
        // Each quad must be recorded alone so that its calls start at index 0 and the count check
        // below sees no leftovers.
        resetGlRecorder();
        drawQuad(q.x0, q.y0, q.y1, q.x1, q.z);
        // expectCallsAt returns the index just past the matched calls, so comparing it to
        // glCalls.size() also proves nothing was recorded after glEnd.
        EXPECT_EQ(expectCallsAt(0, {{"glBegin", {GL_POLYGON}},
                                    {"glTexCoord2f", {0, 0}}, {"glVertex3f", {q.x0, q.y0, q.z}},
                                    {"glTexCoord2f", {0.625, 0}}, {"glVertex3f", {-q.x0, q.y0, q.z}},
                                    {"glTexCoord2f", {0.625, 0.9355}}, {"glVertex3f", {-q.x0, q.y1, q.z}},
                                    {"glTexCoord2f", {0, 0.9355}}, {"glVertex3f", {q.x1, q.y1, q.z}},
                                    {"glEnd", {}}}),
                  glCalls.size());
    }
}

// glyphFont is read as glyphs of 20 cells each, every cell '1' or blank. "Ku Solvanta " has the
// nine distinct letters K, u, S, o, l, v, a, n, t, so ten glyphs are expected, one of them blank.
TEST(TitleGlyphs, SpellTheTitleWithOneGlyphPerDistinctLetter)
{
    const char title[] = "Ku Solvanta ";  // the twelfth position is blank
    const int glyphCount = int(std::strlen(glyphFont) / 20);
    ASSERT_EQ(std::strlen(glyphFont) % 20, 0u);
    for (size_t i = 0; glyphFont[i]; i++)
        EXPECT_TRUE(glyphFont[i] == '1' || glyphFont[i] == ' ') << "cell " << i;
    // The set is built from all twelve positions, spaces included; erasing the blank leaves the
    // letters, and the +1 below counts the one blank glyph.
    std::set<char> letters(title, title + 12);
    letters.erase(' ');
    EXPECT_EQ(glyphCount, int(letters.size()) + 1);
    for (int i = 0; i < 12; i++) {
        ASSERT_GE(titleGlyphs[i], 0);
        ASSERT_LT(titleGlyphs[i], glyphCount);
        const std::string cells(&glyphFont[20 * titleGlyphs[i]], 20);
        // A glyph is all blanks exactly when its position in the title is a space.
        EXPECT_EQ(cells == std::string(20, ' '), title[i] == ' ') << "position " << i;
        for (int j = 0; j < 12; j++)  // same letter, same glyph; different letters, different glyphs
            EXPECT_EQ(titleGlyphs[i] == titleGlyphs[j], title[i] == title[j]) << i << " vs " << j;
    }
}

TEST_F(VisualsTest, TitleRingTurnsTwelveGlyphsOfFourByFiveCellsOnceAround)
{
    // The exact sequence is in the golden frames; here the layout's own numbers.
    drawTitleRing(1000, 0);
    // At ms 1000 and tilt axis 0, the first four calls place the ring: a translation, the -30
    // degree tilt, then a -50 degree turn about y.
    EXPECT_EQ(expectCallsAt(0, {{"glLoadIdentity", {}},
                                {"glTranslatef", {0, 0.28, -2}},
                                {"glRotatef", {-30, 0, 1, 0}},
                                {"glRotatef", {-50, 0, 1, 0}}}),
              4u);
    // Counts the non-blank cells over all twelve positions, repeated letters included; each lit
    // cell draws one four-vertex polygon.
    size_t litCells = 0;
    for (int position = 0; position < 12; position++)
        litCells += size_t(std::count_if(&glyphFont[20 * titleGlyphs[position]],
                                         &glyphFont[20 * titleGlyphs[position] + 20], [](char c) { return c != ' '; }));
    EXPECT_EQ(countCalls("glBegin"), litCells);  // one dot per lit cell
    EXPECT_EQ(countCalls("glVertex3f"), 4 * litCells);
    // Every cell steps 0.14 across whether lit or not (12 × 20 steps). Each of the five rows
    // returns four cells and drops one, each glyph rises five rows and turns 30 degrees, and 12 ×
    // 30 gives the full 360.
    size_t cellSteps = 0, rowReturns = 0, glyphTurns = 0, rises = 0;
    double turned = 0;
    for (const GlCall& call : glCalls) {
        if (call.name == "glBegin") {
            EXPECT_TRUE(matches(call, {"glBegin", {GL_POLYGON}}));
        }
        cellSteps += matches(call, {"glTranslatef", {0.14, 0, 0}});
        rowReturns += matches(call, {"glTranslatef", {-0.56, -0.14, 0}});  // four cells back, one down
        rises += matches(call, {"glTranslatef", {0, 0.7, 0}});             // five rows up
        if (matches(call, {"glRotatef", {30, 0, 1, 0}})) {
            glyphTurns++;
            turned += call.args[0];
        }
    }
    EXPECT_EQ(cellSteps, 12u * 20);
    EXPECT_EQ(rowReturns, 12u * 5);
    EXPECT_EQ(rises, 12u);
    EXPECT_EQ(glyphTurns, 12u);
    EXPECT_EQ(turned, 360.0);  // the twelve glyphs close the ring
    // The ring sets no colour or blend of its own, so it draws with whatever state the frame
    // before it left.
    EXPECT_EQ(countCalls("glColor3f") + countCalls("glBlendFunc"), 0u);
}

TEST_F(VisualsTest, TitleRingLeansAboutItsTiltAxis)
{
    // Tilt axis a gives the rotation axis (0, a + 1, a): axis 15 gives (0, 16, 15).
    const struct { int axis; float y, z; } cases[] = {{0, 1, 0}, {1, 2, 1}, {15, 16, 15}};
    for (const auto& c : cases) {
        resetGlRecorder();
        drawTitleRing(0, c.axis);
        // Index 2 is the tilt rotation, after glLoadIdentity and glTranslatef.
        EXPECT_TRUE(matches(glCalls[2], {"glRotatef", {-30, 0, c.y, c.z}}))
            << "axis " << c.axis << ": " << describe(glCalls[2]);
    }
}

TEST_F(VisualsTest, RingSphereFadesInAndSitsAtItsDistance)
{
    // The sphere sits at z = -distance. Its colour ramps linearly from black to (0.26, 0.1, 0.11)
    // over 3000 ms, reaching half at 1500, and stays full afterwards, as at 100000. The spins are
    // ms/30 degrees about z and ms/81 about (1, 0.2, 0).
    const struct { int ms; double distance; float r, g, b, z; } cases[] = {
        {0, 4, 0, 0, 0, -4},
        {1500, -1, 0.13f, 0.05f, 0.055f, 1},
        {3000, -0.0625, 0.26f, 0.1f, 0.11f, 0.0625f},
        {100000, 6, 0.26f, 0.1f, 0.11f, -6},
    };
    for (const auto& c : cases) {
        resetGlRecorder();
        drawRingSphere(visuals, c.ms, c.distance);
        SCOPED_TRACE("ms " + std::to_string(c.ms));
        expectCallsAt(0, {{"glLoadIdentity", {}},
                          {"glTranslatef", {0, 0, c.z}},
                          {"glRotatef", {c.ms * 0.03333333333333333, 0, 0, 1}},
                          {"glRotatef", {c.ms * 0.012345679012345678, 1, 0.2, 0}},
                          {"glLineWidth", {8}},
                          {"glColor3f", {c.r, c.g, c.b}}});
    }
    // A millisecond short of three seconds the fade is 2999/3000 of the full colour.
    resetGlRecorder();
    // 2999 ms is just short of the ramp's end, so the colour must still be scaled and not yet
    // clamped to full.
    drawRingSphere(visuals, 2999, 4);
    ASSERT_EQ(glCalls[5].name, "glColor3f");
    const double full[] = {0.26, 0.1, 0.11};
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(glCalls[5].args[size_t(i)], full[i] * 2999 / 3000, 1e-7) << i;
        // Strictly below the float of the full colour: the fade is not rounded up to it.
        EXPECT_LT(glCalls[5].args[size_t(i)], float(full[i])) << i;
    }
}

// Each ring is a line strip of 65 vertices. The heights run from -2.9 to -2.9 + 0.485 × 12 = 2.92,
// and the last vertex's angle, 6.4 radians, passes 2π ≈ 6.283.
TEST_F(VisualsTest, RingSphereIsThirteenClosedRingsOnARadiusThreeSphere)
{
    drawRingSphere(visuals, 1234, 4);
    const std::vector<size_t> begins = indicesOf("glBegin");
    ASSERT_EQ(begins.size(), 13u);
    for (size_t ring = 0; ring < begins.size(); ring++) {
        SCOPED_TRACE("ring " + std::to_string(ring));
        ASSERT_TRUE(matches(glCalls[begins[ring]], {"glBegin", {GL_LINE_STRIP}}));
        ASSERT_EQ(glCalls[begins[ring] + 66].name, "glEnd");  // 65 points
        // Heights from -2.9 in steps of 0.485, each ring's radius that of the sphere +- 0.3.
        const double height = -2.9 + 0.485 * double(ring);
        const GlCall& first = glCalls[begins[ring] + 1];
        // The first vertex lies at angle 0, so its z is the ring's radius, which the remaining
        // points are checked against.
        const double radius = first.args[2];
        EXPECT_EQ(first.args[0], 0.0);  // starts at angle 0: x 0, z the radius
        EXPECT_NEAR(radius, std::sqrt(9 - height * height), 0.30001);
        for (int point = 0; point < 65; point++) {
            const GlCall& vertex = glCalls[begins[ring] + 1 + size_t(point)];
            ASSERT_EQ(vertex.name, "glVertex3f");
            EXPECT_NEAR(vertex.args[1], height, 1e-5) << "point " << point;
            EXPECT_NEAR(std::hypot(vertex.args[0], vertex.args[2]), radius, 1e-5) << "point " << point;
            // Steps of 0.1 radians: the 64th step passes 2 pi, so the strip closes its circle.
            const double angle = 0.1 * point;
            EXPECT_NEAR(vertex.args[0], radius * std::sin(angle), 1e-4) << "point " << point;
            EXPECT_NEAR(vertex.args[2], radius * std::cos(angle), 1e-4) << "point " << point;
        }
    }
    // The last ring's glBegin, 65 vertices and glEnd make 67 calls, so nothing follows the rings.
    EXPECT_EQ(glCalls.size(), begins[12] + 67);
}

TEST_F(VisualsTest, SpiralFiguresNumberTheLevelInQuarters)
{
    // The number of figures is the level times four, rounded up: 0.0001 gives 1, 0.26 gives 2,
    // 0.76 gives 4, and 0 draws none.
    const struct { float level; size_t figures; } cases[] = {
        {0.0f, 0}, {0.0001f, 1}, {0.25f, 1}, {0.26f, 2}, {0.5f, 2}, {0.75f, 3}, {0.76f, 4}, {1.0f, 4},
    };
    for (const auto& c : cases) {
        resetGlRecorder();
        synth.audioLevel.store(c.level);
        drawSpirals(visuals, 400, synth.audioLevel);
        SCOPED_TRACE("level " + std::to_string(c.level));
        size_t at = expectCallsAt(0, {{"glLoadIdentity", {}},
                                      {"glTranslatef", {0, 0, -1.5}},
                                      {"glRotatef", {-40, 0, 0, 1}},
                                      {"glLineWidth", {2}}});
        const std::vector<size_t> begins = indicesOf("glBegin");
        ASSERT_EQ(begins.size(), c.figures);
        for (size_t j = 0; j < c.figures; j++) {
            // Figure j is coloured 0.05 × j brighter than the first, draws exactly 100 points, and
            // turns 33 degrees about (1,1,1) before the next figure.
            at = expectCallsAt(at, {{"glColor3f", {0.5 + 0.05 * j, 0.4 + 0.05 * j, 0.4 + 0.05 * j}},
                                    {"glBegin", {GL_LINE_STRIP}}});
            EXPECT_EQ(countCalls("glVertex3f", at, at + 100), 100u);
            at = expectCallsAt(at + 100, {{"glEnd", {}}, {"glRotatef", {33, 1, 1, 1}}});
        }
        EXPECT_EQ(at, glCalls.size());
    }
}

TEST_F(VisualsTest, SpiralsReadTheLevelAtEveryPointAndBeforeEveryFigure)
{
    // The level as drawn with a steady 0.9 (four figures), then with the level dropping to 0.3 just
    // after the 50th point of the first figure: the points before agree, the next ones move, and the
    // figures stop at the two that 0.3 asks for.
    synth.audioLevel.store(0.9f);
    drawSpirals(visuals, 777, synth.audioLevel);
    // Copied before the reset, since resetGlRecorder clears glCalls.
    const std::vector<GlCall> steady = glCalls;
    ASSERT_EQ(indicesOf("glBegin").size(), 4u);

    resetGlRecorder();
    synth.audioLevel.store(0.9f);
    int points = 0;
    // glOnCall runs on each recorded call, so the level drops mid-figure, between the 50th vertex
    // and the 51st.
    glOnCall = [&](const GlCall& call) {
        if (call.name == "glVertex3f" && ++points == 50)
            synth.audioLevel.store(0.3f);
    };
    drawSpirals(visuals, 777, synth.audioLevel);
    const std::vector<size_t> begins = indicesOf("glBegin");
    ASSERT_EQ(begins.size(), 2u);
    // These indices are the first figure's 100 vertices. Points 1 to 50 match the steady run and
    // every later one differs, which shows that each point rereads the level.
    for (size_t i = begins[0] + 1; i <= begins[0] + 100; i++) {
        const bool same = steady[i].args == glCalls[i].args;
        EXPECT_EQ(same, i <= begins[0] + 50) << "point " << i - begins[0] << ": " << describe(glCalls[i]);
    }
}

}  // namespace
