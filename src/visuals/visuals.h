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
// Fewer flashes: the picture shown follows the one drawn, each place changing no faster than a
// bound per elapsed millisecond allows.
void fewerFlashesPass(Visuals& v, float glowIntensity, int elapsedMs);
void resetShownPicture(Visuals& v);  // the shown picture black again, for a run that starts anew
