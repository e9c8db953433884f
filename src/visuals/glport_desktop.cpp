// Desktop OpenGL 1.1: polygons, RGBA texture storage, fixed texture names and wide lines, all as GL has them.
// SPDX-License-Identifier: MIT
#include "glport.h"

const GLenum quadPrimitive = GL_POLYGON;
const GLint textureInternalFormat = GL_RGBA;

void createTextureNames(GlPort&)
{
    // The demo owns the whole context: binding a fresh name creates the texture.
}

GLuint textureName(const GlPort&, GLuint fixedName)
{
    return fixedName;
}

void setLineWidth(GlPort&, float width)
{
    glLineWidth(width);
}

void beginLineStrip(GlPort&)
{
    glBegin(GL_LINE_STRIP);
}

void lineVertex(GlPort&, float x, float y, float z)
{
    glVertex3f(x, y, z);
}

void endLineStrip(GlPort&)
{
    glEnd();
}
