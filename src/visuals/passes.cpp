// The feedback and glow passes over each drawn frame, the textures they and the title ring use, and the
// fewer-flashes pass.
// SPDX-License-Identifier: MIT
#include "visuals.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

#include "glport.h"

namespace {

// Fixed texture names; textureName gives the GL's own where it insists on generating them.
constexpr GLuint feedbackTexture = 1;
constexpr GLuint glowTexture = 2;
constexpr GLuint maskTexture = 3;
// Fewer flashes only: the last two pictures shown, in turn; each place's hold; the least each
// place may show in the next frame.
constexpr GLuint shownTextures[2] = {4, 5};
constexpr GLuint holdTexture = 6;
constexpr GLuint floorTexture = 7;

constexpr int discRadiusSquared = 220 * 220;
constexpr int glowLayers = 20;

// Fewer flashes. Each colour channel of each place of the shown picture follows the drawn one
// through a short ease and falls only when the place's recent rises no longer hold it up. A flash
// needs a rise and a fall: here a rise of 1 / riseGain of the range or more holds its place for
// holdSeconds (a smaller one for its share of that), and only a place whose hold has run out
// falls, by at most fallLimitPerSecond. A line that crosses a place once lights it, stays a
// moment and goes; a place that rises again before its hold runs out stays lit, so a strobe of
// any pace shows as a steady light, while still and slowly changing places change at once.
constexpr double holdSeconds = 0.35;
constexpr double fallLimitPerSecond = 2.0;
// A place the hold has let fall a little rises as much again and is held as long as after a
// whole rise: the rise is scaled up before the hold adds it.
constexpr int riseGain = 16;
// The hold is kept in a texture, so in [0, 1]; read back scaled up by holdGain, its last moments
// release the fall at once rather than over a long ramp.
constexpr double holdGain = 4.0;
// The ease's time constant: the small quick changes, above all colours dithering about the edge
// of saturated red (which the red-flash rule counts), settle over it.
constexpr double easeTimeConstantMs = 60.0;

// Binds `name` and gives it storage without content.
void allocateTexture(const Visuals& v, GLuint name)
{
    glBindTexture(GL_TEXTURE_2D, textureName(v.port, name));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, textureInternalFormat, textureWidth, textureHeight, 0, GL_RGB,
                 GL_UNSIGNED_BYTE, nullptr);
}

// The shown picture texel for pixel: the whole 640 x 480 at depth 1, where the view is exactly 2 x 1.5 wide.
void drawShownPicture()
{
    const float right = float(viewWidth) / textureWidth, top = float(viewHeight) / textureHeight;
    glBegin(quadPrimitive);
    glTexCoord2f(0.0f, 0.0f);
    glVertex3f(-1.0f, -0.75f, -1.0f);
    glTexCoord2f(right, 0.0f);
    glVertex3f(1.0f, -0.75f, -1.0f);
    glTexCoord2f(right, top);
    glVertex3f(1.0f, 0.75f, -1.0f);
    glTexCoord2f(0.0f, top);
    glVertex3f(-1.0f, 0.75f, -1.0f);
    glEnd();
}

void setGlowColour(float intensity)
{
    const float greenBlue = static_cast<float>(intensity * 0.2);
    glColor3f(static_cast<float>(intensity * 0.25), greenBlue, greenBlue);
}

}  // namespace

void setupTextures(Visuals& v)
{
    createTextureNames(v.port);
    for (GLuint name = feedbackTexture; name <= maskTexture; name++)
        allocateTexture(v, name);
    // A white disc of radius 220 on black, centred in the view: the shape of every title dot. RGB,
    // bottom row first; black outside the view.
    for (int row = 0; row < textureHeight; row++) {
        const int y = row - viewHeight / 2;
        for (int column = 0; column < textureWidth; column++) {
            const int x = column - viewWidth / 2;
            const bool inView = row < viewHeight && column < viewWidth;
            const uint8_t value = inView && x * x + y * y <= discRadiusSquared ? 255 : 0;
            v.maskImage[row][column][0] = value;
            v.maskImage[row][column][1] = value;
            v.maskImage[row][column][2] = value;
        }
    }
    // The mask texture is still bound from the last pass of the loop.
    glTexImage2D(GL_TEXTURE_2D, 0, textureInternalFormat, textureWidth, textureHeight, 0, GL_RGB,
                 GL_UNSIGNED_BYTE, v.maskImage);
    if (v.reduceFlashes)
        resetShownPicture(v);
}

void resetShownPicture(Visuals& v)
{
    // Black, as the demo starts, with nothing held and no floor.
    glClear(GL_COLOR_BUFFER_BIT);
    for (GLuint name : {shownTextures[0], shownTextures[1], holdTexture, floorTexture}) {
        allocateTexture(v, name);
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, viewWidth, viewHeight);
    }
    v.lastShown = 0;
}

void feedbackPass(Visuals& v, float brightness)
{
    glBindTexture(GL_TEXTURE_2D, textureName(v.port, feedbackTexture));
    glLoadIdentity();
    glEnable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    // source * (1 - destination) + destination^2: black scene shows the old picture, white stays white.
    glBlendFunc(GL_ONE_MINUS_DST_COLOR, GL_DST_COLOR);
    glColor3f(static_cast<float>(brightness * 0.992), static_cast<float>(brightness * 0.98),
              static_cast<float>(brightness * 0.94));
    // At depth 1.02 the old picture comes back about 2% smaller: trails shrink toward the centre.
    drawQuad(-1.0f, -0.75f, 0.75f, -1.0f, -1.02f);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, viewWidth, viewHeight);
}

void glowPass(Visuals& v, float intensity, float step)
{
    // Copied before any layer is added, so the glow never feeds back into the next frame's trails.
    glBindTexture(GL_TEXTURE_2D, textureName(v.port, glowTexture));
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, viewWidth, viewHeight);
    glBlendFunc(GL_ONE, GL_ONE);
    setGlowColour(intensity);
    // Translations accumulate: layer n lies at depth 0.99 - n * step.
    for (int layer = 0; layer < glowLayers; layer++) {
        drawQuad(-1.0f, -0.75f, 0.75f, -1.0f, -0.99f);
        glTranslatef(0.0f, 0.0f, step);
    }
}

void fewerFlashesPass(Visuals& v, float glowIntensity, int elapsedMs)
{
    // Each step is set per elapsed millisecond, so the desktop at 111 frames a second and a capture
    // at 30 hold back alike.
    const GLuint last = textureName(v.port, shownTextures[v.lastShown]);
    const GLuint shown = textureName(v.port, shownTextures[1 - v.lastShown]);
    const double keep = std::exp(-elapsedMs / easeTimeConstantMs);
    const float holdRunDown = static_cast<float>(std::min(1.0, elapsedMs / (holdSeconds * 1000.0)));
    // The fall the next frame allows where nothing holds; its own elapsed time is not known yet,
    // this one's stands for it.
    const float fall = static_cast<float>(std::min(1.0, elapsedMs * fallLimitPerSecond / 1000.0));
    glLoadIdentity();

    // shown = max(keep * last + (1 - keep) * drawn, floor), channel by channel.
    glBindTexture(GL_TEXTURE_2D, last);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(1.0f, 1.0f, 1.0f, static_cast<float>(keep));
    drawShownPicture();
    glBindTexture(GL_TEXTURE_2D, textureName(v.port, floorTexture));
    glColor3f(1.0f, 1.0f, 1.0f);
    glBlendEquation(GL_MAX);
    drawShownPicture();
    glBindTexture(GL_TEXTURE_2D, shown);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, viewWidth, viewHeight);

    // The view is free until the shown picture is drawn back at the end. hold = min(1, riseGain *
    // (shown - last)+) + (hold - run-down)+: this frame's rise, doubled by adding the view to itself
    // until a rise of 1 / riseGain holds fully, then the hold left, each texel less the colour.
    glBlendFunc(GL_ONE, GL_ONE);
    glBlendEquation(GL_FUNC_REVERSE_SUBTRACT);
    glBindTexture(GL_TEXTURE_2D, last);
    drawShownPicture();
    glBlendEquation(GL_FUNC_ADD);
    glDisable(GL_TEXTURE_2D);
    glBlendFunc(GL_DST_COLOR, GL_ONE);
    glColor3f(1.0f, 1.0f, 1.0f);
    for (int gain = 1; gain < riseGain; gain *= 2)
        drawShownPicture();
    glEnable(GL_TEXTURE_2D);
    glBlendFunc(GL_ONE, GL_ONE);
    glBindTexture(GL_TEXTURE_2D, textureName(v.port, holdTexture));
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_SUBTRACT);
    glColor3f(holdRunDown, holdRunDown, holdRunDown);
    drawShownPicture();
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, viewWidth, viewHeight);

    // The next frame's floor: shown - (fall - holdGain * hold)+. The colour less the texel, scaled.
    glDisable(GL_BLEND);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_PRIMARY_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_TEXTURE);
    glTexEnvf(GL_TEXTURE_ENV, GL_RGB_SCALE, static_cast<float>(holdGain));
    const float scaledFall = static_cast<float>(fall / holdGain);
    glColor3f(scaledFall, scaledFall, scaledFall);
    drawShownPicture();
    glTexEnvf(GL_TEXTURE_ENV, GL_RGB_SCALE, 1.0f);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_SUBTRACT);
    glColor3f(1.0f, 1.0f, 1.0f);
    glBindTexture(GL_TEXTURE_2D, shown);
    drawShownPicture();
    glBindTexture(GL_TEXTURE_2D, textureName(v.port, floorTexture));
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, viewWidth, viewHeight);

    // The shown picture back in the view.
    glDisable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, shown);
    drawShownPicture();
    v.lastShown = 1 - v.lastShown;

    // The next frame's title ring draws with what the glow pass left, blended and textured as GL starts.
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_ONE, GL_ONE);
    setGlowColour(glowIntensity);
}
