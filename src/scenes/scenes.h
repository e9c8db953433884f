// The scene timeline as text: its parser (text -> an immutable timeline), its places, its warnings, and the scene at a row.
// SPDX-License-Identifier: MIT
//
// A timeline is a value: parsed once, on any thread, into a record of fixed size that nothing
// changes afterwards; a front end that takes a new text parses it into a second record and hands
// the visuals that one. The library knows nothing of GL, audio or files: rows come in as numbers.
#pragma once

#include <cstdint>
#include <vector>

// One size bound for a scene text, and the limits of what it may say.
constexpr int32_t maxSceneBytes = 64 * 1024;
constexpr int32_t maxScenes = 1000;
constexpr int32_t maxSceneRow = 1000000;  // some 33 hours at the fastest tempo
constexpr int32_t maxSceneWarnings = 64;

// The effects a scene shows, as bits.
constexpr uint8_t effectTitleRing = 1;
constexpr uint8_t effectRingSphere = 2;
constexpr uint8_t effectSpirals = 4;
constexpr uint8_t effectChain = 8;
constexpr int sceneEffectCount = 4;
// Their names in a scene line, by bit (1, 2, 4, 8).
extern const char* const sceneEffectNames[sceneEffectCount];

// The numeric settings of a scene. Each holds from its scene until a later scene sets it again.
enum SceneSetting : int {
    settingFeedback,        // brightness the trails keep per frame, 0 .. 1.27 (0.95: long trails)
    settingGlow,            // glow intensity, 0 .. 12.7 (1.1 usual; 4 and above every layer saturates)
    settingGlowStep,        // depth between the 20 glow layers, -1.28 .. 1.27 (negative: inward)
    settingTitleAxis,       // the title ring leans 30 degrees about the axis (0, n + 1, n); whole, 0 .. 15
    settingSphereDistance,  // the ring sphere's centre ahead of the eye, -16 .. 16 (4 far, 0 inside it)
    settingChainTilt,       // the chains' tilt about the horizontal, degrees, -3600 .. 3600
    sceneSettingCount
};

struct SceneSettingInfo {
    const char* name;     // as written in a scene line
    double min, max;      // the range a value may take, in the text's unit
    int scale;            // decimal places the drawing takes it in (2: hundredths), so "0.95" is exactly 95
    double initial;       // before any scene sets it, in the drawing's units
    bool whole;           // only whole numbers
};
extern const SceneSettingInfo sceneSettings[sceneSettingCount];
// How many of the drawing's units make one of the text's (10^scale: 100 for feedback).
double sceneSettingUnit(int setting);

// How a setting moves from its scene's value to the next scene's.
enum class SceneGlide : uint8_t {
    hold,    // stays until the next scene (the default)
    linear,  // straight to the next scene's value, reached at its first row
    smooth,  // eases out of one and into the other (smoothstep)
};
constexpr int sceneGlideWords = 2;
// The words after a value that make it glide, by SceneGlide less one (hold has none).
extern const char* const sceneGlideNames[sceneGlideWords];

struct SceneSpan {
    int32_t offset;  // first byte in the text
    int32_t length;  // bytes; 0 where the text says nothing
};

struct Scene {
    int32_t startRow;                              // first song row at which the scene is shown
    uint8_t effects;                               // effect* bits, 0 none
    double value[sceneSettingCount];               // in the drawing's units: value * 10^-scale in the text's
    SceneGlide glide[sceneSettingCount];
    bool glides;                                   // some setting glides to the next scene
    int32_t line;                                  // as an editor counts lines, from 1
    int32_t lineOffset;                            // the line's first byte
    SceneSpan rowSpan, effectsSpan;                // where the text says them
    SceneSpan settingSpan[sceneSettingCount];      // {.., 0} where this scene does not set it (it holds)
};

struct SceneWarning {
    int32_t line;
    int32_t column;     // from 1
    char message[200];  // one sentence, without line or file
};

// ONE RECORD. A parsed timeline: filled by parseScenes, read by the visuals and the front ends.
struct SceneTimeline {
    bool valid;
    int32_t count;               // scenes, in text order
    int32_t endRow;              // the first row past the timeline, or -1: the song's end
    int32_t endLine;
    SceneSpan endSpan;
    int32_t warningCount;
    int32_t warningsLeftOut;     // beyond the first maxSceneWarnings
    SceneWarning warnings[maxSceneWarnings];
    char error[300];             // "line L, column C: ..." when refused
    int32_t errorLine;           // where the refusal points, from 1; 0 for the text as a whole
    int32_t errorColumn;
    Scene scenes[maxScenes];
    // For sceneAt, made by the parse: the scenes' indices by rising start (ties in text order),
    // and at each place the latest in the text among those up to it: the scene shown from that start.
    int32_t byStart[maxScenes];
    int32_t shownFrom[maxScenes];
};

// Parses `text` (`length` bytes, no NUL needed) into `t`. True when accepted; false with t.error.
// Reentrant: all state is in `t` and on the stack.
bool parseScenes(SceneTimeline& t, const char* text, int32_t length);

// What a word of a scene line was read as, for an editor's highlighting and help.
enum class SceneWordKind : uint8_t {
    head,       // scene (index 0) or end (1)
    row,        // a scene's row, or the end's (index -1: song)
    separator,  // the colon after the row, a comma before a setting
    effect,     // index the effect's bit number (-1: none)
    setting,    // index the SceneSetting
    value,      // index the SceneSetting it sets
    glide,      // index sceneGlideNames' place
    refused,    // from where the parser refuses the line to its end (or its comment)
    comment,    // from '#' to the line's end
};
struct SceneWord {
    SceneWordKind kind;
    int32_t from, to;  // bytes of the line, `to` past the last
    int32_t index;
};
// The words of one scene line (`length` bytes, up to a line feed) in `words`, as parseScenes reads
// them, in order; a comment last. False when the parser refuses the line itself: `scratch.error`
// then says why ("line 1, column C: expected ...") and a `refused` word marks the rest. What only
// the whole text decides (a second end line, the scenes' order) is not told here.
bool describeSceneLine(SceneTimeline& scratch, const char* line, int32_t length, std::vector<SceneWord>& words);

// The first row past the timeline for a song whose tracks all end after `songRows` rows, or -1 for
// a song that loops. -1 when the timeline ends with the song and the song never ends.
int32_t sceneEndRow(const SceneTimeline& t, int64_t songRows);

// What the visuals draw at a (fractional) song row: the scene shown and its settings, glides applied.
struct SceneFrame {
    const Scene* scene;
    uint8_t effects;
    double value[sceneSettingCount];  // in the drawing's units
};
// The scene shown is the last in text order whose start is at or before the row (the first scene
// before any has started). A binary search over the parsed starts, never a pass over the text.
SceneFrame sceneAt(const SceneTimeline& t, double row);

// The demo's own timeline, parsed once from the text built in (data/scenes.txt).
extern const char embeddedScenes[];
const SceneTimeline& demoTimeline();
