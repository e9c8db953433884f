// The playground's picture and its scenes' reader, on the page's main thread: the demo's visuals
// drawn into a small WebGL canvas at the row the session is heard, from the scene text in the editor.
// SPDX-License-Identifier: MIT
//
// The page calls in turns from its animation frames: a scene text when its editor pauses
// (pcTakeScenes), each buffer the output begins (pcHeardBuffer), a frame (pcFrame). The scene
// text is read by the engine's one parser; the drawing, the fewer-flashes rule included, is the
// visuals library's.
#include <emscripten.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "scenes.h"
#include "synth.h"
#include "visuals.h"

namespace {

Visuals visuals;
// The timeline drawn and the one the next text is parsed into: a refused text leaves the drawn one.
SceneTimeline timelines[2];
int drawn = -1;          // index into timelines, -1 before a text was taken: the demo's own
SceneTimeline* lastRead = nullptr;  // the last text read, taken or refused, for its marks
std::atomic<float> heardLevel{0.0f};  // the level meter after the buffer heard, by the meter's rule
int32_t sceneLineDrawn = 0;           // the line of the scene the last drawn frame showed

// A WebGL context on the module's canvas with the GL emulation the visuals draw through, without
// the SDL layer (its key handlers would take the editors' keys). 1 when there is one.
EM_JS(int, createGlContext, (), {
    var made = Browser.createContext(Module['canvas'], true, true,
                                     {antialias: false, alpha: false, depth: false, preserveDrawingBuffer: false});
    return made ? 1 : 0;
});

}  // namespace

// Sets up the GL context and the textures: 1, or 0 when the browser gives no WebGL.
extern "C" EMSCRIPTEN_KEEPALIVE int pcStart()
{
    if (!createGlContext())
        return 0;
    setupTextures(visuals);
    visuals.endRow = -1;  // the playground plays on past the scenes' end; the last scene holds
    return 1;
}

// Reads a scene text (`length` bytes): 1 when taken (drawn from the next frame), 0 when refused;
// the marks of either are read with the pcRefusal and pcWarning calls.
extern "C" EMSCRIPTEN_KEEPALIVE int pcTakeScenes(const char* text, int32_t length)
{
    const int spare = drawn == 0 ? 1 : 0;
    lastRead = &timelines[spare];
    if (!parseScenes(timelines[spare], text, length))
        return 0;
    drawn = spare;
    visuals.timeline = &timelines[spare];
    return 1;
}

// The last refusal: its words ("line 3, column 10: expected ..."), line and column (0: the text as a whole).
extern "C" EMSCRIPTEN_KEEPALIVE const char* pcRefusal()
{
    return lastRead ? lastRead->error : "";
}

extern "C" EMSCRIPTEN_KEEPALIVE int32_t pcRefusalLine()
{
    return lastRead ? lastRead->errorLine : 0;
}

extern "C" EMSCRIPTEN_KEEPALIVE int32_t pcRefusalColumn()
{
    return lastRead ? lastRead->errorColumn : 0;
}

// The warnings of the last text read: how many, and each one's line, column and words.
extern "C" EMSCRIPTEN_KEEPALIVE int32_t pcWarningCount()
{
    return lastRead && lastRead->valid ? lastRead->warningCount : 0;
}

extern "C" EMSCRIPTEN_KEEPALIVE int32_t pcWarningLine(int32_t i)
{
    return lastRead->warnings[i].line;
}

extern "C" EMSCRIPTEN_KEEPALIVE int32_t pcWarningColumn(int32_t i)
{
    return lastRead->warnings[i].column;
}

extern "C" EMSCRIPTEN_KEEPALIVE const char* pcWarningText(int32_t i)
{
    return lastRead->warnings[i].message;
}

// A new run: the trails and the meter as at the demo's start, fewer flashes or not.
extern "C" EMSCRIPTEN_KEEPALIVE void pcRestart(int fewerFlashes)
{
    restartTimeline(visuals);
    heardLevel.store(0.0f, std::memory_order_relaxed);
    visuals.reduceFlashes = fewerFlashes != 0;
    if (visuals.reduceFlashes)
        resetShownPicture(visuals);
}

// The output began a buffer whose largest sample magnitude is `peak`: the level heard follows it.
extern "C" EMSCRIPTEN_KEEPALIVE void pcHeardBuffer(int32_t peak)
{
    heardLevel.store(nextAudioLevel(heardLevel.load(std::memory_order_relaxed), peak), std::memory_order_relaxed);
}

// The frame at `ms` since the run began, the session heard at frame `heardFrame` of a song whose
// rows last `rowLength` frames. The timeline sees the frames a device in time would have mixed by
// then, so that its rows are the rows heard. 1 when a frame was drawn.
extern "C" EMSCRIPTEN_KEEPALIVE int pcFrame(int32_t ms, int32_t heardFrame, int32_t rowLength)
{
    visuals.songRowFrames = rowLength;
    const int64_t mixed = std::min<int64_t>(int64_t(heardFrame) + audioOffsetFrames, INT32_MAX);
    const int drawnNow = renderFrameAt(visuals, ms, int32_t(mixed), heardLevel);
    if (drawnNow)
        sceneLineDrawn = sceneAt(*visuals.timeline, songRowHeard(int32_t(mixed), rowLength)).scene->line;
    return drawnNow;
}

// The first row past the scenes drawn, where the demo ends; -1 when they end with the song.
extern "C" EMSCRIPTEN_KEEPALIVE int32_t pcScenesEnd()
{
    return visuals.timeline->endRow;
}

// The line of the scene the last drawn frame showed (0 before one was drawn).
extern "C" EMSCRIPTEN_KEEPALIVE int32_t pcSceneLineDrawn()
{
    return sceneLineDrawn;
}
