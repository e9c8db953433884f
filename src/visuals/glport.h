// What the desktop's OpenGL and the browser's WebGL emulation need differently; one source file per build.
// SPDX-License-Identifier: MIT
#pragma once

#include <GL/gl.h>

extern const GLenum quadPrimitive;         // what drawQuad's four corners are drawn as
extern const GLint textureInternalFormat;  // the storage of the textures
void createTextureNames();                 // makes the fixed texture names 1 to 4 usable
GLuint textureName(GLuint fixedName);      // the GL's name for fixed name 1 to 4

// Line strips of a given width in pixels, for the ring sphere and the spiral lines.
void setLineWidth(float width);
void beginLineStrip();
void lineVertex(float x, float y, float z);
void endLineStrip();
