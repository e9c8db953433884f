// Chosen frames of the demo run through the recording GL: the log the golden frames test compares.
// SPDX-License-Identifier: MIT
#include "golden_frames.h"

#include <cstdio>

#include "gl_recorder.h"
#include "synth.h"
#include "visuals.h"

Visuals visuals;

namespace {

struct Frame {
    const char* what;
    int ms;
    int32_t audioFrame;
    float level;
    bool movingLevel;  // the level changes after every GL call, as the audio thread may change it
    int idleCalls;     // calls inside the frame gate before it: they move only the brightness
};

// In time order, as the demo draws them: state (brightness, the last glow's colour and blend)
// carries from one to the next. Together they draw every effect and every scene table column.
const Frame frames[] = {
    {"first frame: ring sphere fading in", 9, 0, 0.0f, false, 9},
    {"row 1: nearer ring sphere", 1500, framesForPosition(7), 0.3f, false, 50},
    {"row 1: fade almost done", 2999, framesForPosition(7) + 65000, 0.6f, false, 3},
    {"row 2: title ring after the glow of row 1, spirals", 8000, framesForPosition(16), 0.9f, true, 20},
    {"row 3: two spiral figures", 12000, framesForPosition(20) + 1000, 0.26f, false, 0},
    {"row 4: title ring and chain", 20000, framesForPosition(24), 0.5f, true, 5},
    {"row 6: four spiral figures and chain", 30000, framesForPosition(38) + 5000, 1.0f, false, 0},
    {"row 8: tilted chain, glow stepping inward", 40000, framesForPosition(64), 0.5f, false, 200},
    {"row 12: title ring tilted about axis 1, ring sphere near", 60000, framesForPosition(100), 0.4f, true, 0},
    {"row 19: far ring sphere, saturating glow", 100000, framesForPosition(120), 0.8f, false, 7},
    {"row 20: passes only", 127000, framesForPosition(132), 0.1f, false, 0},
    {"the end: first drawn frame after position 135", 131000, timelineEndFrame, 0.0f, false, 2},
};

std::string line(const char* format, double a, double b = 0, double c = 0)
{
    char text[200];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

// One call per line; floats with 9 significant digits and doubles with 17, both exact.
std::string callText(const GlCall& call)
{
    std::string text = call.name + "(";
    for (size_t i = 0; i < call.args.size(); i++)
        text += (i ? ", " : "") + line(call.singleArgs ? "%.9g" : "%.17g", call.args[i]);
    text += ")";
    if (call.pixels) {
        // FNV-1a over the uploaded bytes (RGB, width x height as the call says).
        const auto* bytes = static_cast<const uint8_t*>(call.pixels);
        const size_t size = size_t(call.args[3]) * size_t(call.args[4]) * 3;
        uint64_t hash = 14695981039346656037ull;
        for (size_t i = 0; i < size; i++)
            hash = (hash ^ bytes[i]) * 1099511628211ull;
        char digest[40];
        std::snprintf(digest, sizeof digest, " pixels %016llx", static_cast<unsigned long long>(hash));
        text += digest;
    }
    return text + "\n";
}

std::string takeLog()
{
    std::string text;
    for (const GlCall& call : glCalls)
        text += callText(call);
    glCalls.clear();
    return text;
}

}  // namespace

void startFreshRun()
{
    resetGlRecorder();
    synth.sampleCounter.store(0);
    synth.audioLevel.store(0.0f);
    restartTimeline(visuals);
    visuals.songRowFrames = rowFrames;  // the embedded song's rows
}

std::string goldenFramesLog()
{
    startFreshRun();
    std::string log = "# setupTextures\n";
    setupTextures(visuals);
    log += takeLog();
    for (const Frame& frame : frames) {
        synth.sampleCounter.store(frame.audioFrame);
        synth.audioLevel.store(frame.level);
        for (int i = 0; i < frame.idleCalls; i++)
            if (renderFrame(visuals, visuals.lastFrameMs))
                log += "# an idle call drew a frame\n";
        int step = 0;
        glOnCall = nullptr;
        if (frame.movingLevel)
            glOnCall = [&step](const GlCall&) { synth.audioLevel.store(float(++step % 11) * 0.1f); };
        log += "# " + std::string(frame.what) + line(": ms %.0f, audio frame %.0f, level %.9g", frame.ms,
                                                    frame.audioFrame, frame.level);
        log += std::string(frame.movingLevel ? " then 0.1 steps after each call" : "") +
               line(", %.0f idle calls before\n", frame.idleCalls);
        const int drawn = renderFrame(visuals, frame.ms);
        glOnCall = nullptr;
        log += takeLog();
        log += line("# returned %.0f, quitRequested %.0f, feedbackBrightness %.9g\n", drawn, visuals.framesPastEnd,
                    visuals.feedbackBrightness);
    }
    return log;
}
