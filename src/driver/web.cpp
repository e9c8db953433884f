// The demo in a browser page: the page starts it on a user gesture, the browser owns the frame loop.
// SPDX-License-Identifier: MIT
#include <SDL.h>
#include <emscripten.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio_request.h"
#include "scene_file.h"
#include "synth.h"
#include "visuals.h"

namespace {

enum class Stage { ready, playing, ended };

Stage stage = Stage::ready;
char* pristineSong = nullptr;  // parseSong cuts the text in place; each run starts from this copy
char* runSong = nullptr;       // the copy the run plays
// The scenes the page handed over (their text kept to be read back), parsed by the engine's parser;
// without them the demo's own are drawn.
SceneTimeline pageScenes;
char* pageSceneText = nullptr;
bool scenesRefused = false;  // the page's scenes were refused: nothing plays
char refusal[400];           // why the last text handed over or the last start was refused
double startMs = 0.0;
double heardFromMs = -1.0;  // when the first audio frame is (or was) heard; -1 before it is queued
int32_t framesDrawn = 0;
bool pressed = false;  // a key or a button ended the demo
Visuals visuals;       // the demo's one record of the visuals

// The browser's SDL takes only little-endian samples: the demo's big-endian buffers are mixed here
// exactly as the desktop device asks for them, then handed on with each sample's bytes swapped.
uint8_t mixBuffer[deviceBufferBytes];

// The level meter after each buffer, by buffer number, so the picture can follow the buffer that
// is being heard rather than the last one mixed. Deeper than the browser's queue.
constexpr int levelHistory = 64;
float levelAfterBuffer[levelHistory];
std::atomic<float> heardLevel;  // the meter the picture follows: its value after the buffer being heard

// The browser waits for a user gesture before it plays sound, and the gesture that started the
// demo (or the second click of a double-click asking for full screen) must not end it at once.
constexpr double gestureGraceMs = 500.0;

// How far what is heard trails what has been mixed, in seconds: the audio the browser has queued
// but not yet played, plus the output's own latency. 0 before the first buffer.
EM_JS(double, queuedAudioSeconds, (), {
    if (!SDL.audio || !SDL.audioContext || !SDL.audio.nextPlayTime)
        return 0;
    var context = SDL.audioContext;
    return Math.max(0, SDL.audio.nextPlayTime - context.currentTime) + (context.baseLatency || 0) +
           (context.outputLatency || 0);
});

// Stops queued sound at once: closing the context drops what it has scheduled. The next start,
// made by a user gesture, opens a fresh one.
EM_JS(void, closeAudioContext, (), {
    if (SDL.audioContext) {
        SDL.audioContext.close();
        SDL.audioContext = null;
    }
});

// The browser's SDL sets a video mode even when it got no WebGL context for it.
EM_JS(int, haveGlContext, (), {
    return Module['ctx'] ? 1 : 0;
});

EM_JS(void, tellPage, (const char* event), {
    var handler = Module['onDemoEvent'];
    if (handler)
        handler(UTF8ToString(event));
});

void webAudioCallback(void* userdata, uint8_t* stream, int len)
{
    (void)userdata;
    // The browser's SDL can run a stray timer after the device is closed; the synthesizer is
    // being rebuilt then, so such a call plays silence.
    if (stage != Stage::playing || len != int(sizeof mixBuffer)) {
        std::memset(stream, 0, size_t(len > 0 ? len : 0));
        return;
    }
    audioCallback(nullptr, mixBuffer, int(sizeof mixBuffer));
    for (int i = 0; i < len; i += 2) {
        stream[i] = mixBuffer[i + 1];
        stream[i + 1] = mixBuffer[i];
    }
    const int32_t mixed = synth.sampleCounter.load(std::memory_order_relaxed);
    levelAfterBuffer[(mixed / deviceBufferFrames) % levelHistory] = synth.audioLevel.load(std::memory_order_relaxed);
}

// A key or a button pressed while the demo plays ends it, as on the desktop.
void press(double now)
{
    if (stage == Stage::playing && now - startMs >= gestureGraceMs)
        pressed = true;
}

void endDemo()
{
    SDL_CloseAudio();
    closeAudioContext();
    stage = Stage::ended;
    tellPage("ended");
}

// One animation frame. The mixer's frame counter and level run a queue ahead of the speakers in
// the browser, so the visuals are given what is being heard, allowing one buffer as the desktop's
// device does.
void frame()
{
    if (stage != Stage::playing)
        return;
    const double now = emscripten_get_now();
    const int32_t mixed = synth.sampleCounter.load(std::memory_order_relaxed);
    const int32_t queued = int32_t(queuedAudioSeconds() * deviceRate);
    int32_t heard = mixed - queued + deviceBufferFrames;
    if (heard > mixed)
        heard = mixed;
    if (heard < 0)
        heard = 0;
    const int32_t heardBuffers = heard / deviceBufferFrames;
    heardLevel.store(heardBuffers > 0 ? levelAfterBuffer[heardBuffers % levelHistory] : 0.0f,
                     std::memory_order_relaxed);
    // The clock starts with the sound as heard, as the desktop's starts with its device. The queue
    // grows and shrinks by a buffer as the browser asks for them, so its depth is taken once, when
    // the first buffers are queued, and the clock then runs smoothly on.
    if (heardFromMs < 0.0 && queued > 0)
        heardFromMs = now - double(mixed - queued) * 1000.0 / deviceRate;
    const double bufferMs = deviceBufferFrames * 1000.0 / deviceRate;
    const double elapsed = heardFromMs < 0.0 ? 0.0 : now - heardFromMs + bufferMs;
    if (renderFrameAt(visuals, elapsed > 0.0 ? int(elapsed) : 0, heard, heardLevel))
        framesDrawn++;

    SDL_Event event;
    while (SDL_PollEvent(&event) > 0) {
        if (event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_KEYDOWN || event.type == SDL_FINGERDOWN)
            press(now);
    }
    if (pressed || visuals.framesPastEnd > 0)
        endDemo();
}

// A copy of the page's text of `length` bytes, or null with `refusal` said: over `bound`, holding a
// NUL, or no memory (the page hands null for a text over the bound, which it does not copy).
char* takeText(const char* text, int32_t length, int64_t bound, const char* kind)
{
    char* copy = nullptr;
    if (length < 0 || length > bound)
        std::snprintf(refusal, sizeof refusal, "the %s is larger than %d KiB, which no %s text comes near", kind,
                      int(bound / 1024), kind);
    else if (!text)
        std::snprintf(refusal, sizeof refusal, "there is no memory for the %s", kind);
    else if (std::memchr(text, 0, size_t(length)))
        std::snprintf(refusal, sizeof refusal, "the %s text holds a NUL character, which no %s has", kind, kind);
    else if (!(copy = static_cast<char*>(std::malloc(size_t(length) + 1))))
        std::snprintf(refusal, sizeof refusal, "there is no memory for the %s", kind);
    else {
        std::memcpy(copy, text, size_t(length));
        copy[length] = '\0';
    }
    return copy;
}

}  // namespace

// The page hands the song to play in place of the demo's own (the playground's, or the one inside
// a downloaded demo): null when taken, else the one line why not. It is parsed at each start.
extern "C" EMSCRIPTEN_KEEPALIVE const char* demoTakeSong(const char* text, int32_t length)
{
    if (stage == Stage::playing) {
        std::snprintf(refusal, sizeof refusal, "the demo is playing");
        return refusal;
    }
    char* copy = takeText(text, length, maxSongBytes, "song");
    if (!copy)
        return refusal;
    std::free(pristineSong);
    pristineSong = copy;
    return nullptr;
}

// The page hands the scenes to draw in place of the demo's own: null when the engine's parser takes
// them, else its one line ("line 3, column 10: expected ..."); then nothing plays.
extern "C" EMSCRIPTEN_KEEPALIVE const char* demoTakeScenes(const char* text, int32_t length)
{
    if (stage == Stage::playing) {
        std::snprintf(refusal, sizeof refusal, "the demo is playing");
        return refusal;
    }
    visuals.timeline = &demoTimeline();
    std::free(pageSceneText);
    pageSceneText = takeText(text, length, maxSceneBytes, "scene");
    scenesRefused = !pageSceneText || !parseScenes(pageScenes, pageSceneText, length);
    if (scenesRefused) {
        if (pageSceneText)
            std::snprintf(refusal, sizeof refusal, "%s", pageScenes.error);
        return refusal;
    }
    visuals.timeline = &pageScenes;
    return nullptr;
}

// Why the last start or text was refused, one line.
extern "C" EMSCRIPTEN_KEEPALIVE const char* demoRefusal()
{
    return refusal;
}

// Called by the page on a user gesture: builds the song afresh, fixes the scenes' end for it and
// starts the sound and the pictures, with fewer flashes when asked. 0 when it plays, 1 when the song
// is refused, 2 when no audio output can be opened, 3 when the scenes cannot play (refused, or ending
// with a song that never ends); demoRefusal says why for 1 and 3.
extern "C" EMSCRIPTEN_KEEPALIVE int startDemo(int fewerFlashes)
{
    if (stage == Stage::playing)
        return 0;
    if (!pristineSong)
        return 1;
    if (scenesRefused)
        return 3;
    SDL_AudioSpec request = audioRequest(AUDIO_S16LSB, webAudioCallback);
    if (SDL_OpenAudio(&request, nullptr) < 0)
        return 2;

    // As in a fresh process: the same song text in a fresh record.
    std::free(runSong);
    runSong = strdup(pristineSong);
    initSynth(deviceRate);
    if (!runSong || parseSong(runSong) < 0) {
        std::snprintf(refusal, sizeof refusal, "%s", runSong ? synth.songError : "there is no memory for the song");
        SDL_CloseAudio();
        return 1;
    }
    if (!sceneEndForSong(*visuals.timeline, synth, visuals.endRow, refusal, sizeof refusal)) {
        SDL_CloseAudio();
        return 3;
    }
    std::memset(levelAfterBuffer, 0, sizeof levelAfterBuffer);
    pressed = false;
    restartTimeline(visuals);
    visuals.songRowFrames = synth.state.rowLength;  // an edited song ("See it") keeps its own tempo
    visuals.reduceFlashes = fewerFlashes != 0;
    if (visuals.reduceFlashes)
        resetShownPicture(visuals);

    // Events that came before the start (the starting key, a click on the start screen) are old.
    SDL_Event event;
    while (SDL_PollEvent(&event) > 0) {
    }
    stage = Stage::playing;
    heardFromMs = -1.0;
    SDL_PauseAudio(0);
    startMs = emscripten_get_now();
    return 0;
}

// A press the canvas does not see (a click on the black around it) counts as well.
extern "C" EMSCRIPTEN_KEEPALIVE void demoPress()
{
    press(emscripten_get_now());
}

// The page's test hooks: what the audio callback and the frame loop have done so far.
extern "C" EMSCRIPTEN_KEEPALIVE int32_t demoSampleCounter()
{
    return synth.sampleCounter.load(std::memory_order_relaxed);
}

extern "C" EMSCRIPTEN_KEEPALIVE int32_t demoFramesDrawn()
{
    return framesDrawn;
}

extern "C" EMSCRIPTEN_KEEPALIVE int32_t demoQuitRequested()
{
    return pressed ? 1 : visuals.framesPastEnd;
}

extern "C" EMSCRIPTEN_KEEPALIVE int demoReduceFlashes()
{
    return visuals.reduceFlashes ? 1 : 0;
}

// 1 when the song and the scenes are the demo's own: only then do the published flash windows hold.
extern "C" EMSCRIPTEN_KEEPALIVE int demoOwnTexts()
{
    return pristineSong && std::strcmp(pristineSong, embeddedSong) == 0 &&
                   (!pageSceneText || std::strcmp(pageSceneText, embeddedScenes) == 0)
               ? 1
               : 0;
}

// The texts as the engine holds them, for the tests to read back.
extern "C" EMSCRIPTEN_KEEPALIVE const char* demoSongText()
{
    return pristineSong ? pristineSong : "";
}

extern "C" EMSCRIPTEN_KEEPALIVE const char* demoSceneText()
{
    return pageSceneText ? pageSceneText : embeddedScenes;
}

// The timeline drawn: its scene count and its first row past the end for the song of the last start.
extern "C" EMSCRIPTEN_KEEPALIVE int32_t demoSceneCount()
{
    return visuals.timeline->count;
}

extern "C" EMSCRIPTEN_KEEPALIVE int32_t demoTimelineEnd()
{
    return visuals.endRow;
}

extern "C" EMSCRIPTEN_KEEPALIVE double demoAudioLatencyMs()
{
    return queuedAudioSeconds() * 1000.0;
}

// Sets up what needs no user gesture: the GL context and the textures. The page hears "ready", or
// "no-webgl" when the browser cannot give an OpenGL context.
int main()
{
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO) < 0 ||
        !SDL_SetVideoMode(viewWidth, viewHeight, 32, SDL_OPENGL) || !haveGlContext()) {
        tellPage("no-webgl");
        return 0;
    }
    // The page may hand another song and other scenes when it hears "ready".
    pristineSong = strdup(embeddedSong);  // startDemo refuses to play when even this fails
    setupTextures(visuals);
    emscripten_set_main_loop(frame, 0, 0);
    tellPage("ready");
    return 0;
}
