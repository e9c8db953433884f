// Measuring aid: the processor time of a drawn frame on the desktop's real OpenGL, plain and with
// fewer flashes. Run on Mesa's software renderer with LP_NUM_THREADS=0, so that every frame is
// drawn on this thread and its processor time is the frame's whole cost, however busy the machine:
//   LP_NUM_THREADS=0 xvfb-run -s "-screen 0 1024x768x24" build/bench/frame_cost_gl
// SPDX-License-Identifier: MIT
#include <SDL/SDL.h>
#include <GL/gl.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <cstdio>

#include "synth.h"
#include "visuals.h"

Visuals visuals;  // this measuring aid's record

namespace {

double cpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

// Processor time per drawn frame (glFinish included) of `frames` frames 9 ms apart, the desktop's
// pace, from `position` on at a full level meter; with fewer flashes, `heldShare` gets the mean
// share of the picture's places held (what costs a draw and a texture upload more).
double costPerFrame(bool fewer, int position, int frames, double* heldShare = nullptr)
{
    visuals.reduceFlashes = fewer;
    restartTimeline(visuals);
    setupTextures(visuals);
    std::atomic<float> level(1.0f);
    const int32_t audioFrame = 4096 + position * 8 * rowFrames;
    int ms = 0;
    for (int i = 0; i < 20; i++)  // the feedback and the shown picture filled first
        renderFrameAt(visuals, ms += 9, audioFrame, level);
    glFinish();
    const double start = cpuSeconds();
    int drawn = 0;
    double held = 0;
    for (int i = 0; i < frames; i++) {
        drawn += renderFrameAt(visuals, ms += 9, audioFrame, level);
        held += visuals.guard.heldPlaces;
    }
    glFinish();
    if (heldShare)
        *heldShare = held / frames / guardPlaces;
    return (cpuSeconds() - start) / drawn;
}

}  // namespace

int main()
{
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE) < 0 ||
        !SDL_SetVideoMode(viewWidth, viewHeight, 32, SDL_OPENGL)) {
        std::fprintf(stderr, "frame_cost_gl: no OpenGL window: %s\n", SDL_GetError());
        return 1;
    }
    std::printf("%s, %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
                reinterpret_cast<const char*>(glGetString(GL_VERSION)));
    const struct { int position; const char* scene; } scenes[] = {
        {0, "row 0: ring sphere"},
        {20, "row 3: title ring + spiral lines"},
        {40, "row 6: spiral lines + chain"},
        {90, "row 9: title ring + ring sphere"},
        {133, "row 20: passes only"},
    };
    const int frames = 60, rounds = 3;
    double plainTotal = 0, fewerTotal = 0;
    std::printf("%-34s %12s %12s %6s %6s\n", "ms of processor time per frame", "plain", "fewer", "ratio", "held");
    for (const auto& s : scenes) {
        // The modes alternate, and each keeps its best round: what the machine's other work added least to.
        double plain = 1e30, fewer = 1e30, held = 0;
        for (int round = 0; round < rounds; round++) {
            plain = std::min(plain, costPerFrame(false, s.position, frames));
            fewer = std::min(fewer, costPerFrame(true, s.position, frames, &held));
        }
        plainTotal += plain;
        fewerTotal += fewer;
        std::printf("%-34s %12.2f %12.2f %6.3f %5.1f%%\n", s.scene, plain * 1e3, fewer * 1e3, fewer / plain, held * 100);
    }
    std::printf("%-34s %12.2f %12.2f %6.3f\n", "all five scenes", plainTotal * 1e3, fewerTotal * 1e3,
                fewerTotal / plainTotal);
    SDL_Quit();
    return 0;
}
