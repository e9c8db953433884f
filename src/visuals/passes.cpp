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
constexpr GLuint shownTexture = 4;  // fewer flashes only: the floors of the places held

constexpr int discRadiusSquared = 220 * 220;
constexpr int glowLayers = 20;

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
    // RGBA, the layout the guard reads the picture back in and hands it over again; its content
    // comes with the first place held.
    glBindTexture(GL_TEXTURE_2D, textureName(v.port, shownTexture));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, textureWidth, textureHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    resetFlickerGuard(v.guard);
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
    // Where the guard holds a place, it shows at least its floor: the floors' picture is black
    // elsewhere, so the larger of it and the frame drawn is the frame everywhere else.
    glBindTexture(GL_TEXTURE_2D, textureName(v.port, shownTexture));
    if (v.guard.heldPlaces > 0) {
        glLoadIdentity();
        glColor3f(1.0f, 1.0f, 1.0f);
        glBlendEquation(GL_MAX);
        drawShownPicture();
        glBlendEquation(GL_FUNC_ADD);
    }
    // What is shown is what the guard follows; the floors it sets hold the next frame.
    glReadPixels(0, 0, viewWidth, viewHeight, GL_RGBA, GL_UNSIGNED_BYTE, v.guard.picture);
    if (guardShownPicture(v.guard, elapsedMs) > 0)
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, viewWidth, viewHeight, GL_RGBA, GL_UNSIGNED_BYTE, v.guard.picture);
    // The next frame's title ring draws with what the glow pass left, blended as GL starts.
    setGlowColour(glowIntensity);
}
