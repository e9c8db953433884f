// The visuals: timeline, scene effects and the feedback and glow passes, all on the main thread's GL context.
// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstdint>

#include "demo_length.h"
#include "glport.h"
#include "scenes.h"
#include "synth.h"

// What the demo draws into: a 640 x 480 view.
constexpr int viewWidth = 640;
constexpr int viewHeight = 480;

constexpr int32_t frameGateMs = 9;

extern const int8_t titleGlyphs[12];
extern const char glyphFont[];

// The GL textures' size: the 640 x 480 view in the corner of a power-of-two square's half.
constexpr int textureWidth = 1024;
constexpr int textureHeight = 512;

// Fewer flashes: a guard that follows the flicker of each place of the picture shown and holds a
// place back only once it has flickered as often as the photosensitivity guideline allows. Places
// are 2 x 2 pixels, what a flash analysis of the whole picture at 320 x 240 sees, so that no place
// it judges can flicker unseen inside a larger one.
constexpr int guardPlaceSize = 2;
constexpr int guardWidth = viewWidth / guardPlaceSize;
constexpr int guardHeight = viewHeight / guardPlaceSize;
constexpr int guardPlaces = guardWidth * guardHeight;
// A place is held once it has turned (its brightness or its red risen or fallen by the guideline's
// step) this often within the window: a flash is two turns, and the guideline allows three
// flashes in any second. So two flashes a second are shown as drawn; from the fifth turn the place
// is held, which may add one turn (a rise while held), so that no second shows more than six.
constexpr int guardTurnsHeld = 5;
constexpr int guardWindowMs = 1000;

// The guard's part of the visuals' record. Values are integers (relative luminance in 65536ths,
// the red measure in 256ths), so that every build counts alike.
struct FlickerGuard {
    // The picture just shown, read back (RGBA, bottom row first). guardShownPicture turns it into
    // the floors: each held place's pixels dimmed as far as it may fall without a turn, black
    // elsewhere; the next frame shows at least that.
    uint8_t picture[viewHeight][viewWidth][4];
    int32_t clockMs = 0;   // the time followed, frame after frame
    bool started = false;  // the first picture sets the turning points
    int heldPlaces = 0;    // places in the held picture
    // Per kind (0: relative luminance, 1: the red measure) and place, as a flash analysis counts
    // turns: the lowest and highest value since the last turn, and whether it rose (1) or fell (-1).
    int32_t low[2][guardPlaces];
    int32_t high[2][guardPlaces];
    int8_t direction[2][guardPlaces];
    int32_t turnedMs[guardPlaces][guardTurnsHeld];  // a ring of each place's last turns
    uint8_t turns[guardPlaces];                     // in the ring, at most guardTurnsHeld
    uint8_t nextTurn[guardPlaces];                  // where the next goes: the oldest once full
};

void resetFlickerGuard(FlickerGuard& g);  // a run that starts anew: nothing followed, nothing held
// Follows the picture in g.picture, shown `elapsedMs` after the last one, and leaves the floors
// there. Returns the number of places held back by a floor.
int guardShownPicture(FlickerGuard& g, int elapsedMs);

// ONE RECORD. All that the visuals keep from one frame to the next, and the mask they load, live
// in a `Visuals`, passed to every entry point that uses them as a `Synth` is to the synthesizer's;
// the demo keeps exactly one, statically allocated. Only the main thread (the GL context's) uses it.
struct Visuals {
    // Drawn frames past the timeline's end: the first ends the demo; the count lets a caller that
    // draws on (the tests) see every such frame.
    int32_t framesPastEnd = 0;
    int32_t lastFrameMs = 0;           // ms of the last drawn frame
    float feedbackBrightness = 0.0f;   // smoothed brightness handed to the feedback pass
    bool reduceFlashes = false;        // fewer flashes: set before setupTextures, false draws the demo as ever
    // The playing song's row length in audio frames: the timeline's rows are the song's. The
    // embedded song's unless a driver plays another.
    int32_t songRowFrames = rowFrames;
    // The scenes drawn, and the first row past them (sceneEndRow for the song playing; -1 never).
    // A front end may hand a new timeline between two frames; the record does not own it.
    const SceneTimeline* timeline = &demoTimeline();
    int32_t endRow = demoEndRow;
    GlPort port;                       // what the desktop's or the browser's GL needs kept
    FlickerGuard guard;                // fewer flashes only
    uint8_t maskImage[textureHeight][textureWidth][3];  // the disc mask's pixels, made by setupTextures
};

// A run from its start again: the timeline's state as in a fresh record (the mask and the mode stay).
void restartTimeline(Visuals& v);

// The frame at `ms` for the audio heard then: `audioFrames` frames mixed, and the level meter to
// follow, read afresh at each use (the audio thread may move it during the frame). 1 when a frame
// was drawn (swap buffers), else 0.
int renderFrameAt(Visuals& v, int ms, int32_t audioFrames, const std::atomic<float>& level);
int renderFrame(Visuals& v, int ms);  // renderFrameAt with the demo's synthesizer record, live

// The timeline's arithmetic without GL, for renderFrame and for the tools that run the demo on a
// virtual clock: frame f of a run at `fps` frames per second is drawn at frameMs(f, fps) with the
// audio mixed as far as audioFramesAt says.
// The song row heard at this audio frame, for a song whose rows last `rowLength` frames: whole,
// and with the fraction of the row heard, for glides.
int32_t songRow(int32_t sampleCount, int32_t rowLength = rowFrames);
double songRowHeard(int32_t sampleCount, int32_t rowLength = rowFrames);
bool frameGateOpen(int64_t ms, int64_t lastMs);   // a frame at ms is drawn after one at lastMs
bool timelineEnded(int32_t row, int32_t endRow);  // a drawn frame at this row ends the demo (-1: never)
int64_t frameMs(int64_t frame, int fps);          // frame * 1000 / fps, nearest ms, halves up
int64_t audioFramesAt(int64_t ms);                // frames an audio device in time has mixed by ms
// Video frames of a whole run, its ending frame included, for a song whose rows last `rowLength`
// frames and a timeline that ends at `endRow` (not -1).
int64_t runFrameCount(int fps, int32_t rowLength = rowFrames, int32_t endRow = demoEndRow);

void drawQuad(float x0, float y0, float y1, float x1, float z);
void drawTitleRing(int ms, int tiltAxis);                   // leaning 30 degrees about (0, axis + 1, axis)
void drawRingSphere(Visuals& v, int ms, double distance);   // its centre `distance` ahead of the eye
void drawSpirals(Visuals& v, int ms, const std::atomic<float>& meter);
void drawChain(int ms, double tiltDegrees, const std::atomic<float>& meter);

void setupTextures(Visuals& v);
void feedbackPass(Visuals& v, float brightness);
void glowPass(Visuals& v, float intensity, float step);
// Fewer flashes: the frame drawn is shown as it is, but for the places the guard holds, which show
// at least their floors; then the guard follows what is shown.
void fewerFlashesPass(Visuals& v, float glowIntensity, int elapsedMs);
void resetShownPicture(Visuals& v);  // nothing held or followed, for a run that starts anew
