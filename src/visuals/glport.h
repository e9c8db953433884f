// What the desktop's OpenGL and the browser's WebGL emulation need differently; one source file per build.
// SPDX-License-Identifier: MIT
#pragma once

#include <GL/gl.h>

// What a port keeps between calls (the desktop's keeps nothing): held in the visuals' record.
constexpr int stripCapacity = 128;  // the longest strip the effects draw has 100 vertices
struct GlPort {
    GLuint textureNames[4];          // the GL's names for fixed names 1 to 4
    float stripWidth = 1.0f;         // the width of the strip being kept, in window pixels
    float strip[stripCapacity][3];   // its vertices so far
    int stripLength = 0;
};

extern const GLenum quadPrimitive;         // what drawQuad's four corners are drawn as
extern const GLint textureInternalFormat;  // the storage of the textures
void createTextureNames(GlPort& port);     // makes the fixed texture names 1 to 4 usable
GLuint textureName(const GlPort& port, GLuint fixedName);  // the GL's name for fixed name 1 to 4

// Line strips of a given width in pixels, for the ring sphere and the spiral lines.
void setLineWidth(GlPort& port, float width);
void beginLineStrip(GlPort& port);
void lineVertex(GlPort& port, float x, float y, float z);
void endLineStrip(GlPort& port);
