// The scene timeline and frame pacing: picks the scene from the audio position and opens each drawn frame.
// SPDX-License-Identifier: MIT
#include "visuals.h"

#include <GL/gl.h>

#include <cmath>

#include "glport.h"
#include "synth.h"

void restartTimeline(Visuals& v)
{
    v.framesPastEnd = 0;
    v.lastFrameMs = 0;
    v.feedbackBrightness = 0.0f;
}

int renderFrame(Visuals& v, int ms)
{
    return renderFrameAt(v, ms, synth.sampleCounter.load(std::memory_order_relaxed), synth.audioLevel);
}

int renderFrameAt(Visuals& v, int ms, int32_t audioFrames, const std::atomic<float>& level)
{
    const int32_t row = songRow(audioFrames, v.songRowFrames);
    const SceneFrame scene = sceneAt(*v.timeline, songRowHeard(audioFrames, v.songRowFrames));

    // Updated on every call, drawn or not, so the brightness settles at the pace the driver calls.
    // The settings come in the drawing's units (feedback in hundredths, glow in tenths).
    v.feedbackBrightness = static_cast<float>(
        std::fma(static_cast<double>(v.feedbackBrightness), 0.99, scene.value[settingFeedback] * 0.0001));
    const float glowIntensity = static_cast<float>(scene.value[settingGlow] * 0.1);
    float glowStep = static_cast<float>(scene.value[settingGlowStep] * 0.01);

    if (!frameGateOpen(ms, v.lastFrameMs))
        return 0;
    const int elapsedMs = ms - v.lastFrameMs;
    v.lastFrameMs = ms;

    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-0.01, 0.01, -0.0075, 0.0075, 0.01, 1135.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();

    // The title ring draws through the disc mask with the colour and additive blend function that
    // the previous frame's glow pass left behind.
    glBindTexture(GL_TEXTURE_2D, textureName(v.port, 3));
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    if (scene.effects & effectTitleRing)
        drawTitleRing(ms, int(scene.value[settingTitleAxis]));
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    if (scene.effects & effectRingSphere)
        drawRingSphere(v, ms, scene.value[settingSphereDistance]);
    if (scene.effects & effectSpirals)
        drawSpirals(v, ms, level);
    if (scene.effects & effectChain)
        drawChain(ms, scene.value[settingChainTilt], level);

    feedbackPass(v, v.feedbackBrightness);
    if (!(static_cast<double>(glowStep) < 0.099))
        glowStep = static_cast<float>(glowStep + level.load(std::memory_order_relaxed) * 0.05);
    glowPass(v, glowIntensity, glowStep);
    if (v.reduceFlashes)
        fewerFlashesPass(v, glowIntensity, elapsedMs);

    if (timelineEnded(row, v.endRow))
        v.framesPastEnd++;
    return 1;
}
