// Tests of the scene text: the demo's own timeline, what is refused and warned, holds and glides.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>
#include <random>
#include <memory>
#include <sstream>
#include <string>

#include "demo_length.h"
#include "fuzz_scenes.h"
#include "scenes.h"

namespace {

// Records are large (a thousand scenes): one per test, on the heap.
std::unique_ptr<SceneTimeline> parse(const std::string& text, bool expectValid = true)
{
    // A fresh record for each call, so nothing from an earlier parse carries over; with
    // expectValid false an accepted text fails the test too, and the record is returned either way
    // so callers can read its error or its scenes.
    auto t = std::make_unique<SceneTimeline>();
    // The size goes with the bytes, so a NUL inside the string is parsed as a byte of the text
    // rather than ending it, which the NUL case below relies on.
    const bool ok = parseScenes(*t, text.data(), int32_t(text.size()));
    EXPECT_EQ(ok, expectValid) << text << "\n-> " << t->error;
    return t;
}

// Joins every warning as "line L, column C: message" plus a newline, so a timeline without
// warnings gives the empty string and the tests compare the whole list, order included.
std::string warnings(const SceneTimeline& t)
{
    std::string all;
    for (int i = 0; i < t.warningCount; i++)
        all += "line " + std::to_string(t.warnings[i].line) + ", column " + std::to_string(t.warnings[i].column) +
               ": " + t.warnings[i].message + "\n";
    return all;
}

TEST(Scenes, TheDemosOwnTextIsTheTableItReplaced)
{
    // The demo's scenes as they were written before they became text: feedback level (hundredths),
    // glow level (tenths), glow step (hundredths), one shape byte (title tilt axis in its low four
    // bits, sphere distance 4 - byte / 16, chain tilt byte * 45 degrees), effect bits, first
    // position of 8 rows. Only the shape settings a scene's effects draw are held to the byte.
    const struct { int feedback, glow, step, shape, effects, position; } table[] = {
        {95, 11, -2, 0, 2, 0},    {99, 11, -2, 80, 2, 7},   {65, 21, -15, 0, 5, 16},  {95, 21, -15, 0, 5, 20},
        {95, 11, 1, 0, 9, 24},    {95, 11, 1, 0, 8, 36},    {95, 11, 1, 0, 12, 38},   {90, 11, 1, 0, 8, 56},
        {99, 10, -4, 1, 8, 64},   {92, 11, -2, 33, 3, 80},  {45, 11, -2, 33, 3, 96},  {80, 11, 1, 0, 6, 98},
        {90, 11, -4, 65, 3, 100}, {90, 11, 1, 0, 6, 102},   {95, 11, -4, 65, 3, 104}, {95, 11, 1, 0, 6, 106},
        {95, 11, -4, 65, 3, 108}, {95, 11, 1, 0, 6, 110},   {95, 11, 1, 0, 2, 112},   {95, 110, -5, -32, 2, 120},
        {95, 110, -5, -32, 0, 132},
    };
    // A reference to the demo's shared record, checked valid before any scene is read from it.
    const SceneTimeline& t = demoTimeline();
    ASSERT_TRUE(t.valid) << t.error;
    EXPECT_EQ(t.warningCount, 0) << warnings(t);
    EXPECT_EQ(t.endRow, demoEndRow);
    ASSERT_EQ(t.count, int(std::size(table)));
    for (int i = 0; i < t.count; i++) {
        const auto& want = table[i];
        const Scene& s = t.scenes[i];
        SCOPED_TRACE("scene " + std::to_string(i) + " (line " + std::to_string(s.line) + ")");
        // Positions count in 8-row steps: position 7 is row 56, position 132 is row 1056.
        EXPECT_EQ(s.startRow, want.position * 8);
        EXPECT_EQ(s.effects, want.effects);
        EXPECT_EQ(s.value[settingFeedback], want.feedback);
        EXPECT_EQ(s.value[settingGlow], want.glow);
        EXPECT_EQ(s.value[settingGlowStep], want.step);
        if (want.effects & effectTitleRing) {
            // The low four bits of the shape byte: 33 and 65 both give axis 1.
            EXPECT_EQ(s.value[settingTitleAxis], want.shape & 15);
        }
        if (want.effects & effectRingSphere) {
            // The negation turns the check into shape / 16 - 4: shape 80 gives a distance of -1
            // and shape -32 a distance of 6. Sixteenths are exact in binary, so exact equality
            // holds.
            EXPECT_EQ(-s.value[settingSphereDistance], want.shape * 0.0625 - 4.0);
        }
        if (want.effects & effectChain) {
            // Each unit of the byte is 45 degrees: shape 1 in the chain scene at position 64 is a
            // 45-degree tilt.
            EXPECT_EQ(s.value[settingChainTilt], want.shape * 45);
        }
        // The demo's text has no glides: every setting of every scene holds.
        for (int k = 0; k < sceneSettingCount; k++)
            EXPECT_EQ(s.glide[k], SceneGlide::hold);
    }
}

TEST(Scenes, RefusalsNameTheLineTheColumnAndWhatWasExpected)
{
    // Each expected error is only the start of the parser's message; the words that follow are not
    // checked.
    const struct { const char* text; const char* error; } cases[] = {
        {"end: 16\nscene 0: title-ring\nscene 8: rings\n",
         "line 3, column 10: expected the scene's effects (title-ring, ring-sphere, spirals, chain) or none, found \"rings\""},
        {"end: 16\nscene 0: chain, glwo 2\n", "line 2, column 17: expected a setting (feedback, glow, glow-step, "
                                              "title-axis, sphere-distance, chain-tilt), found \"glwo\""},
        {"end: 16\nscene 0: chain, feedback 1.5\n",
         "line 2, column 26: expected feedback's value, a number from 0 to 1.27, found \"1.5\""},
        {"end: 16\nscene 0: title-ring, title-axis 1.5\n",
         "line 2, column 33: expected title-axis's value, a whole number from 0 to 15, found \"1.5\""},
        {"end: 16\nscene 0: chain, glow 1..1\n", "line 2, column 22: expected glow's value, a number from 0 to 12.7"},
        {"end: 16\nscene 0: chain, glow 2, glow 3\n", "line 2, column 25: glow is set twice in this scene"},
        {"end: 16\nscene 0: chain, glow 2 fast\n",
         "line 2, column 24: expected linear, smooth, a comma or the line's end after glow's value, found \"fast\""},
        {"end: 16\nscene 0 chain\n", "line 2, column 9: expected a colon after the scene's row, found \"chain\""},
        {"end: 16\nscene -1: chain\n", "line 2, column 7: expected the row where the scene starts: a song row"},
        {"end: 16\nscene 0: none spirals\n", "line 2, column 15: none stands alone"},
        {"end: 16\nscene 0: chain chain\n", "line 2, column 16: chain is named twice"},
        {"end: 16\nscene 0:\n", "line 2, column 9: expected the scene's effects"},
        {"end: 16\nscene 0: chain glow 2\n", "line 2, column 16: expected the scene's effects"},
        {"end: 16\nscene 0: chain\nend: 32\n", "line 3, column 1: one end line (the first is line 1)"},
        {"end: forever\nscene 0: chain\n", "line 1, column 6: expected the row where the timeline ends, or song"},
        {"end: 2000000\nscene 0: chain\n", "line 1, column 6: expected the row where the timeline ends, or song: a "
                                           "song row up to 1000000"},
        {"scene 0: chain\n", "line 2, column 1: a timeline needs its end: expected an end line"},
        {"end: 8\n# nothing\n", "line 3, column 1: a timeline needs a scene"},
        {"end: 8\nscenes 0: chain\n", "line 2, column 1: expected a scene line (scene ROW: EFFECTS, ...), an end "
                                      "line (end: ROW or end: song) or a comment, found \"scenes\""},
        {"end: 8\nScene 0: chain\n", "line 2, column 1: expected a scene line"},
    };
    for (const auto& c : cases) {
        const auto t = parse(c.text, false);
        // Cutting the actual message to the expectation's length makes this a prefix test, so a
        // message that says more still passes.
        EXPECT_EQ(std::string(t->error).substr(0, std::strlen(c.error)), c.error) << c.text;
        // The place as numbers too, for an editor's mark: the same as the words say.
        int line = 0, column = 0;
        // The line and column are read back out of the expected words, so the numeric place can
        // never drift from the place the message names.
        ASSERT_EQ(std::sscanf(c.error, "line %d, column %d", &line, &column), 2);
        EXPECT_EQ(t->errorLine, line) << c.text;
        EXPECT_EQ(t->errorColumn, column) << c.text;
    }
    // A NUL byte is no text, and the bound is one byte past the largest text taken.
    const std::string withNul("end: 8\nscene 0: chain # \0\n", 26);
    EXPECT_STREQ(parse(withNul, false)->error, "line 2, column 18: a NUL byte: expected text, found \"?\"");
    std::string large = "end: 8\nscene 0: chain\n";
    // Padding with newlines brings the text to exactly maxSceneBytes, which is still taken; the
    // single extra newline below pushes it one byte past and is refused.
    large.resize(maxSceneBytes, '\n');
    parse(large);
    large += "\n";
    EXPECT_STREQ(parse(large, false)->error, "larger than 64 KiB, which no scene text comes near");
    // A refusal for size points at no line, so its line is 0.
    EXPECT_EQ(parse(large, false)->errorLine, 0);
}

TEST(Scenes, CommentsBlanksAndLineEndsAreFree)
{
    // Mixes CR LF line ends, tabs, spaces around the colon and comma, a comment after the end and
    // no final newline; "end:song" gives endRow -1, glow 2 is 20 tenths and feedback .5 is 50
    // hundredths.
    const auto t = parse("# a comment\r\n\r\n  end:song   # with the song\r\n\tscene  3 :chain ,glow 2 linear,feedback .5\n"
                         "scene 9: none");
    ASSERT_EQ(t->count, 2);
    EXPECT_EQ(t->endRow, -1);
    EXPECT_EQ(t->scenes[0].startRow, 3);
    EXPECT_EQ(t->scenes[0].value[settingGlow], 20);
    EXPECT_EQ(t->scenes[0].glide[settingGlow], SceneGlide::linear);
    EXPECT_EQ(t->scenes[0].value[settingFeedback], 50);
    EXPECT_EQ(t->scenes[1].line, 5);
    EXPECT_EQ(t->scenes[1].effects, 0);
    // Where the text says each thing, for the editors.
    const std::string text = "end: 8\nscene 2: spirals chain, glow-step 0.1 smooth\n";
    const auto placed = parse(text);
    const Scene& s = placed->scenes[0];
    // Spans are offsets into the whole text, so a substring recovers exactly what the text wrote.
    const auto at = [&](SceneSpan span) { return text.substr(size_t(span.offset), size_t(span.length)); };
    EXPECT_EQ(at(s.rowSpan), "2");
    // The span runs from the first effect to the last, the space between them included.
    EXPECT_EQ(at(s.effectsSpan), "spirals chain");
    EXPECT_EQ(at(s.settingSpan[settingGlowStep]), "glow-step 0.1 smooth");
    // A setting the scene leaves unset has an empty span.
    EXPECT_EQ(s.settingSpan[settingGlow].length, 0);
    EXPECT_EQ(at(placed->endSpan), "8");
}

TEST(Scenes, WarningsForWhatIsLegalButProbablyAMistake)
{
    const struct { const char* text; const char* warnings; } cases[] = {
        {"end: 64\nscene 0: chain\nscene 32: spirals, feedback 0.9\n", ""},
        {"end: 64\nscene 8: chain\n", "line 2, column 7: the first scene starts at row 8, yet it is shown from the start\n"},
        {"end: 64\nscene 0: chain\nscene 64: spirals\nscene 70: none\n",
         "line 3, column 7: this scene starts at row 64, at or after the end (row 64): it is never shown\n"
         "line 4, column 7: this scene starts at row 70, at or after the end (row 64): it is never shown\n"},
        {"end: 64\nscene 0: chain\nscene 32: spirals\nscene 16: none\n",
         "line 4, column 7: this scene starts at row 16, before the one above it (row 32): starts should rise, "
         "since the last scene written that has started is the one shown\n"},
        {"end: 64\nscene 0: chain\nscene 0: spirals\n",
         "line 3, column 7: a second scene at row 0: the one on line 2 is never shown\n"},
        {"end: 64\nscene 0: chain, feedback 1.01\n",
         "line 2, column 17: feedback above 1 brightens the trails every frame, until the picture saturates to white\n"},
        {"end: 64\nscene 0: chain, glow 2 smooth\n",
         "line 2, column 17: glow glides, but no later scene follows to glide to: it holds\n"},
    };
    // Each case compares the complete list; the empty string means the text must draw no warning
    // at all.
    for (const auto& c : cases)
        EXPECT_EQ(warnings(*parse(c.text)), c.warnings) << c.text;
}

TEST(Scenes, SettingsHoldUntilSetAndGlideToTheNextScene)
{
    // Glow glides linearly from 20 to 40 tenths over rows 0 to 10 (25 at row 2.5); the tilt eases
    // from 90 to 0 (at a quarter, 3t² - 2t³ is 0.15625, so 90 - 14.0625 = 75.9375); feedback
    // glides from 50 to 100 over rows 20 to 30, 75 at row 25, and the cases expect 95 where no
    // scene has yet set it.
    const auto t = parse("end: 100\n"
                         "scene 0: chain, glow 2 linear, chain-tilt 90 smooth\n"
                         "scene 10: chain, glow 4, chain-tilt 0\n"
                         "scene 20: title-ring, feedback 0.5 linear\n"  // glow and tilt hold
                         "scene 30: none, feedback 1\n");
    // Values in the drawing's units: glow in tenths, feedback in hundredths, tilt in degrees.
    const struct { double row; int scene; double glow, tilt, feedback; } cases[] = {
        {0, 0, 20, 90, 95},
        {2.5, 0, 25, 75.9375, 95},  // a quarter of the way: smoothstep gives 0.15625 of the change
        {5, 0, 30, 45, 95},         // half way, both glides are midway
        {9.999, 0, 39.998, 0.0000027, 95},
        {10, 1, 40, 0, 95},
        {25, 2, 40, 0, 75},
        {31, 3, 40, 0, 100},
        {1e6, 3, 40, 0, 100},
    };
    for (const auto& c : cases) {
        // Rows may be fractional: the fraction drives the glides.
        const SceneFrame f = sceneAt(*t, c.row);
        SCOPED_TRACE("row " + std::to_string(c.row));
        EXPECT_EQ(f.scene, &t->scenes[c.scene]);
        EXPECT_EQ(f.effects, t->scenes[c.scene].effects);
        EXPECT_NEAR(f.value[settingGlow], c.glow, 1e-9);
        EXPECT_NEAR(f.value[settingChainTilt], c.tilt, 1e-6);
        EXPECT_NEAR(f.value[settingFeedback], c.feedback, 1e-9);
    }
}

TEST(Scenes, TheEndIsTheTextsRowOrTheSongs)
{
    const auto own = parse("end: 40\nscene 0: chain\n");
    const auto song = parse("end: song\nscene 0: chain\n");
    // A text's own end row wins over the song's; "end: song" takes the song's row, and a song row
    // of -1 stays -1, never ending.
    EXPECT_EQ(sceneEndRow(*own, 1000), 40);
    EXPECT_EQ(sceneEndRow(*own, -1), 40);
    EXPECT_EQ(sceneEndRow(*song, 1000), 1000);
    EXPECT_EQ(sceneEndRow(*song, -1), -1);
}

TEST(Scenes, TheManualsExampleIsATimelineWithoutWarnings)
{
    // The example a demo maker starts from: between ".SH EXAMPLE" and its first ".fi", roff's
    // escapes for the minus undone.
    std::ifstream page(KU_SOURCE_DIR "/man/kusolvanta-scenes.5");
    std::stringstream whole;
    whole << page.rdbuf();
    const std::string text = whole.str();
    const size_t section = text.find("\n.SH EXAMPLE\n");
    ASSERT_NE(section, std::string::npos);
    // Both marks are searched from the section onward; if the opening one is missing the check
    // below fails, whether or not the closing one is found.
    const size_t start = text.find(".nf\n", section), end = text.find(".fi\n", section);
    ASSERT_LT(start, end);
    // Plus 4 skips the ".nf" line and its newline, so the example starts on its first line of
    // text.
    std::string example = text.substr(start + 4, end - start - 4);
    // Each pass erases the backslash of one "\-", leaving the minus; the search starts over each
    // time until none is left.
    for (size_t at; (at = example.find("\\-")) != std::string::npos;)
        example.erase(at, 1);
    const auto t = parse(example);
    EXPECT_EQ(warnings(*t), "");
    EXPECT_EQ(t->count, 5);
    EXPECT_EQ(t->scenes[1].glide[settingGlow], SceneGlide::smooth);
}

TEST(Scenes, SeededMutationsKeepEveryPromise)
{
    // The fuzz target's checks (spans inside the text, values shown within their ranges, a refusal
    // always said) over seeded mutations of the demo's own text: words of the format put in, bytes
    // changed and cut. A failing seed replays with KU_SCENES_SEED.
    const char* const words[] = {"scene 3: chain\n", "scene 0: none\n", "scene", "end:", "song", ":", ",", "#", "\n", "none", "title-ring", "chain",
                                 "feedback", "glow", "glow-step", "title-axis", "sphere-distance", "chain-tilt",
                                 "linear", "smooth", "-", ".", "0", "1.27", "12.7", "-3600", "1000000", "99999999"};
    // A seed in the environment replays just that one mutation; otherwise 3000 seeds run, starting
    // at 1.
    const char* const fixed = std::getenv("KU_SCENES_SEED");
    const uint32_t firstSeed = fixed ? uint32_t(std::strtoul(fixed, nullptr, 10)) : 1;
    const uint32_t seeds = fixed ? 1 : 3000;
    int accepted = 0;
    for (uint32_t seed = firstSeed; seed < firstSeed + seeds; seed++) {
        std::mt19937 random(seed);
        std::string text = embeddedScenes;
        // One to eight changes per seed, each an insertion, an overwrite or a cut.
        const int changes = 1 + int(random() % 8);
        for (int c = 0; c < changes; c++) {
            // The position may be one past the last byte, so insertions can land at the very end;
            // the overwrite case below skips that position.
            const size_t at = random() % (text.size() + 1);
            switch (random() % 3) {
            case 0: text.insert(at, words[random() % std::size(words)]); break;
            case 1: if (at < text.size()) text[at] = char(random() % 256); break;
            // Cuts up to 11 bytes; a count running past the end is clamped by std::string.
            default: text.erase(at, random() % 12); break;
            }
        }
        SCOPED_TRACE("KU_SCENES_SEED=" + std::to_string(seed));
        // fuzzScenes aborts on a broken promise and returns true only for an accepted text, so the
        // sum counts the accepted mutations.
        accepted += fuzzScenes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
    // Both sides are reached: some mutations keep a timeline, most do not.
    if (!fixed) {
        // More than 100 accepted and more than 100 refused out of 3000, so both paths of
        // fuzzScenes get exercised.
        EXPECT_GT(accepted, 100);
        EXPECT_LT(accepted, int(seeds) - 100);
    }
}

}  // namespace

namespace {

// A scene line's words as "kind[from,to)index", and the refusal's column when refused.
std::string describedScene(const std::string& line)
{
    // Indexed by the word kind's value, so this list must follow SceneWordKind's order.
    static const char* const names[] = {"head", "row", "sep", "effect", "setting", "value", "glide", "refused", "comment"};
    auto scratch = std::make_unique<SceneTimeline>();
    std::vector<SceneWord> words;
    // A fresh record per line, so the error column read when a line is refused is this line's.
    const bool taken = describeSceneLine(*scratch, line.data(), int32_t(line.size()), words);
    std::string out = taken ? "taken" : "refused at " + std::to_string(scratch->errorColumn);
    for (const SceneWord& w : words)
        out += " " + std::string(names[int(w.kind)]) + "[" + std::to_string(w.from) + "," + std::to_string(w.to) + ")" +
               std::to_string(w.index);
    return out;
}

}  // namespace

TEST(Scenes, EachWordOfALineAsTheParserReadsIt)
{
    // The number after each word is its index: for effects chain 3 and spirals 2, for settings
    // glow 1, and -1 for "none" and for "end: song".
    const struct { const char* line; const char* want; } cases[] = {
        {"scene 3: chain spirals, glow 2 linear # x",
         "taken head[0,5)0 row[6,7)0 sep[7,8)0 effect[9,14)3 effect[15,22)2 sep[22,23)0 setting[24,28)1 "
         "value[29,30)1 glide[31,37)0 comment[38,41)0"},
        {"\tend :song", "taken head[1,4)1 sep[5,6)0 row[6,10)-1"},
        {"scene 0: none", "taken head[0,5)0 row[6,7)0 sep[7,8)0 effect[9,13)-1"},
        {"scene 0: rings, glow 2", "refused at 10 head[0,5)0 row[6,7)0 sep[7,8)0 refused[9,22)0"},
        {"scene 0: chain, glow 2 fast # no", "refused at 24 head[0,5)0 row[6,7)0 sep[7,8)0 effect[9,14)3 sep[14,15)0 "
                                             "setting[16,20)1 value[21,22)1 refused[23,28)0 comment[28,32)0"},
        {"scene 0", "refused at 8 head[0,5)0 refused[6,7)0"},  // at the line's end: its last character
        {"Scene 0: chain", "refused at 1 refused[0,14)0"},
        {"# only a comment", "taken comment[0,16)0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describedScene(c.line), c.want) << c.line;
}

// Every line of the demo's own text, described alone, has its scene's row and settings where the
// whole parse found them.
TEST(Scenes, LineWordsAgreeWithTheWholeParse)
{
    // The demo's text as a string, so each scene's lineOffset can be used to cut its line out.
    const std::string text = embeddedScenes;
    const SceneTimeline& t = demoTimeline();
    auto scratch = std::make_unique<SceneTimeline>();
    std::vector<SceneWord> words;
    for (int i = 0; i < t.count; i++) {
        const Scene& s = t.scenes[i];
        // The last line may have no newline; then end is npos and substr takes the rest of the
        // text.
        const size_t end = text.find('\n', size_t(s.lineOffset));
        const std::string line = text.substr(size_t(s.lineOffset), end - size_t(s.lineOffset));
        ASSERT_TRUE(describeSceneLine(*scratch, line.data(), int32_t(line.size()), words)) << line;
        int rows = 0, settings = 0;
        for (const SceneWord& w : words) {
            if (w.kind == SceneWordKind::row) {
                rows++;
                // Word offsets are relative to the line; adding the line's offset gives the place
                // in the whole text.
                EXPECT_EQ(w.from + s.lineOffset, s.rowSpan.offset) << line;
            }
            if (w.kind == SceneWordKind::setting) {
                settings++;
                EXPECT_EQ(w.from + s.lineOffset, s.settingSpan[w.index].offset) << line;
            }
        }
        // Settings the whole parse found are those with non-empty spans, the same rule the empty
        // glow span shows above.
        int set = 0;
        for (const SceneSpan& span : s.settingSpan)
            set += span.length > 0;
        EXPECT_EQ(rows, 1) << line;
        EXPECT_EQ(settings, set) << line;
    }
}
