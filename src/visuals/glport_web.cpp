// The browser's GL emulation over WebGL: fans for polygons, exact formats, generated texture names, wide lines.
// SPDX-License-Identifier: MIT
#include "glport.h"

#include <cmath>

#include "visuals.h"

// The emulation has no GL_POLYGON; a fan over the same four corners fills the same pixels
// because every quad the demo draws is convex.
const GLenum quadPrimitive = GL_TRIANGLE_FAN;
// WebGL 1 refuses a texture whose internal format differs from the format of its data.
const GLint textureInternalFormat = GL_RGB;

// Browsers draw every line one pixel wide, whatever glLineWidth asks. A strip is therefore kept
// (in the record's GlPort) until it ends and drawn as one band of two triangles per segment, its
// width measured in window pixels as GL's wide lines are. Each band runs half a width past both
// its ends so that the bands of a bending strip overlap at the joints instead of leaving notches.

void createTextureNames(GlPort& port)
{
    // WebGL binds only names it handed out, and the emulation numbers every kind of GL object
    // from one counter that its context has already used: the textures come out as 2, 3, 4 and 5.
    // The fixed names are looked up here instead; the fourth serves the fewer-flashes pass alone.
    glGenTextures(4, port.textureNames);
}

GLuint textureName(const GlPort& port, GLuint fixedName)
{
    return port.textureNames[fixedName - 1];
}

namespace {

void drawStrip(const GlPort& port)
{
    const float(*const strip)[3] = port.strip;
    const int stripLength = port.stripLength;
    GLfloat modelView[16];
    GLfloat projection[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, modelView);
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    // Each vertex in window pixels; w <= 0 (behind the eye) drops the segments that touch it.
    float window[stripCapacity][2];
    bool visible[stripCapacity];
    for (int i = 0; i < stripLength; i++) {
        float eye[4];
        for (int row = 0; row < 4; row++)
            eye[row] = modelView[row] * strip[i][0] + modelView[4 + row] * strip[i][1] +
                       modelView[8 + row] * strip[i][2] + modelView[12 + row];
        float clip[4];
        for (int row = 0; row < 4; row++)
            clip[row] = projection[row] * eye[0] + projection[4 + row] * eye[1] + projection[8 + row] * eye[2] +
                        projection[12 + row] * eye[3];
        visible[i] = clip[3] > 1e-6f;
        if (visible[i]) {
            window[i][0] = (clip[0] / clip[3] + 1.0f) * 0.5f * viewWidth;
            window[i][1] = (clip[1] / clip[3] + 1.0f) * 0.5f * viewHeight;
        }
    }

    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glBegin(GL_TRIANGLES);
    const float half = port.stripWidth * 0.5f;
    for (int i = 0; i + 1 < stripLength; i++) {
        if (!visible[i] || !visible[i + 1])
            continue;
        const float dx = window[i + 1][0] - window[i][0];
        const float dy = window[i + 1][1] - window[i][1];
        const float length = std::sqrt(dx * dx + dy * dy);
        if (length == 0.0f)
            continue;
        const float ax = dx / length * half;  // half a width along the segment
        const float ay = dy / length * half;
        // Corners in window pixels, then in the unit square that identity matrices draw into.
        const float corners[4][2] = {
            {window[i][0] - ax - ay, window[i][1] - ay + ax},
            {window[i][0] - ax + ay, window[i][1] - ay - ax},
            {window[i + 1][0] + ax + ay, window[i + 1][1] + ay - ax},
            {window[i + 1][0] + ax - ay, window[i + 1][1] + ay + ax},
        };
        static const int triangles[6] = {0, 1, 2, 0, 2, 3};
        for (int corner : triangles)
            glVertex3f(corners[corner][0] * 2.0f / viewWidth - 1.0f, corners[corner][1] * 2.0f / viewHeight - 1.0f,
                       0.0f);
    }
    glEnd();
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}

}  // namespace

void setLineWidth(GlPort& port, float width)
{
    port.stripWidth = width;
}

void beginLineStrip(GlPort& port)
{
    port.stripLength = 0;
}

void lineVertex(GlPort& port, float x, float y, float z)
{
    float(*const strip)[3] = port.strip;
    if (port.stripLength == stripCapacity) {
        // A longer strip goes out in pieces that share their end vertex.
        drawStrip(port);
        strip[0][0] = strip[stripCapacity - 1][0];
        strip[0][1] = strip[stripCapacity - 1][1];
        strip[0][2] = strip[stripCapacity - 1][2];
        port.stripLength = 1;
    }
    strip[port.stripLength][0] = x;
    strip[port.stripLength][1] = y;
    strip[port.stripLength][2] = z;
    port.stripLength++;
}

void endLineStrip(GlPort& port)
{
    drawStrip(port);
}
