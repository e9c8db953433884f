// Prints the demo's constants and its own scenes as JSON or as a JavaScript module, for the scripts and the page.
// SPDX-License-Identifier: MIT
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <getopt.h>

#include "demo_length.h"
#include "synth.h"
#include "scenes.h"
#include "visuals.h"

// The integer facts the scripts and the page read, each taken from the header that holds it.
#define KU_FACTS(X) \
    X(deviceRate) X(deviceBufferFrames) X(deviceFrameBytes) X(deviceBufferBytes) X(maxSampleMagnitude) \
    X(basePitch) X(channelSlots) X(maxPlayedTracks) X(trackSlots) X(patternCount) X(patternSlots) \
    X(noteTableSize) X(maxSongLines) X(rowsPerBar) X(maxSongBytes) X(mixRunFrames) X(songTailCapSeconds) \
    X(audioOffsetFrames) X(rowFrames) X(demoEndRow) X(timelineEndFrame) \
    X(timelineEndBuffers) X(effectTitleRing) X(effectRingSphere) X(effectSpirals) X(effectChain) \
    X(viewWidth) X(viewHeight) X(frameGateMs) X(textureWidth) X(textureHeight) X(samplePoolBytes) \
    X(maxSceneBytes) X(maxScenes) X(maxSceneRow)

// The synthesizer's sample pool in this build: the desktop's, or in the browser build the demo page's.
constexpr int64_t samplePoolBytes = samplePoolFloats * int64_t(sizeof(float));

struct Fact {
    const char* name;
    int64_t value;
};

#define KU_FACT_ROW(name) {#name, int64_t(name)},
static const Fact facts[] = {KU_FACTS(KU_FACT_ROW)};

// A scene of the demo's own timeline: its first row, its effect bits and each setting in the text's unit.
static void printScene(const Scene& scene, const char* end)
{
    std::printf("    {\"startRow\": %d, \"effects\": %d", int(scene.startRow), int(scene.effects));
    for (int k = 0; k < sceneSettingCount; k++)
        std::printf(", \"%s\": %.17g", sceneSettings[k].name, scene.value[k] / sceneSettingUnit(k));
    std::printf("}%s\n", end);
}

static void printJson()
{
    std::printf("{\n  \"constants\": {\n");
    const size_t count = sizeof facts / sizeof facts[0];
    for (size_t i = 0; i < count; i++)
        std::printf("    \"%s\": %" PRId64 "%s\n", facts[i].name, facts[i].value, i + 1 < count ? "," : "");
    const SceneTimeline& scenes = demoTimeline();
    std::printf("  },\n  \"scenes\": [\n");
    for (int i = 0; i < scenes.count; i++)
        printScene(scenes.scenes[i], i + 1 < scenes.count ? "," : "");
    std::printf("  ]\n}\n");
}

static void printModule()
{
    std::printf("// The demo's constants and its own scenes, generated from the code's headers: do not edit.\n");
    for (const Fact& fact : facts)
        std::printf("export const %s = %" PRId64 ";\n", fact.name, fact.value);
    const SceneTimeline& scenes = demoTimeline();
    std::printf("export const scenes = [\n");
    for (int i = 0; i < scenes.count; i++)
        printScene(scenes.scenes[i], ",");
    std::printf("];\n");
    // The song format's words, for the playground's song editor: the note table's names (notes, then
    // the commands), the waves and the instrument line's fields, in the parser's orders.
    const auto printNames = [](const char* name, const char* const* names, int count) {
        std::printf("export const %s = [", name);
        for (int i = 0; i < count; i++)
            std::printf("%s\"%s\"", i ? ", " : "", names[i]);
        std::printf("];\n");
    };
    int notes = 0, words = 0;
    while (noteTable.names[words][0] != '0')
        notes += noteTable.values[words++] > 0;
    printNames("noteNames", noteTable.names, notes);
    printNames("commandNames", noteTable.names + notes, words - notes);
    printNames("waveNames", waveNames, 4);
    printNames("instrumentFieldNames", instrumentFieldNames, instrumentFieldCount);
    // The scene format's words, for the playground's scenes editor.
    std::printf("export const sceneEffectNames = [");
    for (int e = 0; e < sceneEffectCount; e++)
        std::printf("%s\"%s\"", e ? ", " : "", sceneEffectNames[e]);
    std::printf("];\nexport const sceneGlideNames = [");
    for (int g = 0; g < sceneGlideWords; g++)
        std::printf("%s\"%s\"", g ? ", " : "", sceneGlideNames[g]);
    std::printf("];\nexport const sceneSettings = [\n");
    for (const SceneSettingInfo& info : sceneSettings)
        std::printf("    {\"name\": \"%s\", \"min\": %g, \"max\": %g, \"whole\": %s},\n", info.name, info.min, info.max,
                    info.whole ? "true" : "false");
    std::printf("];\n");
}

static const char usage[] =
    "usage: kusolvanta-constants --json | --module\n"
    "\n"
    "Prints the demo's integer constants and its own scenes, read from the code itself:\n"
    "  --json     as JSON, for the scripts (scripts/kusolvanta_data.py)\n"
    "  --module   as a JavaScript module, for the web pages\n";

int main(int argc, char** argv)
{
    static const option longOptions[] = {
        {"json", no_argument, nullptr, 'j'},
        {"module", no_argument, nullptr, 'm'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    int form = 0;
    for (int c; (c = getopt_long(argc, argv, ":h", longOptions, nullptr)) != -1;) {
        if (c == 'h') {
            std::fputs(usage, stdout);
            return 0;
        }
        if (c != 'j' && c != 'm') {
            std::fprintf(stderr, "kusolvanta-constants: unknown option: %s (try --help)\n", argv[optind - 1]);
            return 2;
        }
        form = c;
    }
    if (form == 0 || optind != argc) {
        std::fprintf(stderr, "kusolvanta-constants: expected --json or --module (try --help)\n");
        return 2;
    }
    if (form == 'j')
        printJson();
    else
        printModule();
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
