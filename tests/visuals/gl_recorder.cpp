// A recording stand-in for libGL: the GL 1.1 entry points the visuals use, each logged with its arguments.
// SPDX-License-Identifier: MIT
#include "gl_recorder.h"

#include <cstdio>

// Acts as a GL that draws nothing: each C entry point appends its call to glCalls, with its name,
// its arguments widened to double and a copy of glState. When glRecording is off, an entry point
// only increments glCallsSkipped and returns. Otherwise it records the call, then applies its
// effect to glState, then runs glOnCall. So a stored call holds the state from before it, while
// the callback sees the state after it. resetGlRecorder clears the log, the state and both hooks
// between runs.
std::vector<GlCall> glCalls;
GlState glState;
bool glRecording = true;
long glCallsSkipped = 0;
std::function<void(const GlCall&)> glOnCall;
std::function<void(uint8_t*)> glReadPixelsHook;

// Leaves glRecording and glCallsSkipped as they are, so a caller that turned recording off or
// counts calls must reset those itself.
void resetGlRecorder()
{
    glCalls.clear();
    glState = GlState();
    glOnCall = nullptr;
    glReadPixelsHook = nullptr;
}

// Prints every argument with 17 significant digits whatever its source type, so a double such as a
// glFrustum plane reads back exactly; floats therefore show their full binary expansion here.
std::string describe(const GlCall& call)
{
    std::string text = call.name + "(";
    char number[40];
    for (size_t i = 0; i < call.args.size(); i++) {
        std::snprintf(number, sizeof number, "%.17g", call.args[i]);
        text += (i ? ", " : "") + std::string(number);
    }
    return text + ")";
}

namespace {

// The snapshot of glState is taken before the caller updates it, which is what makes GlCall::state
// the pre-call state. The returned reference is only valid until the next push_back, so callers
// use it at once, as the texture and read-pixel entry points do to attach their pointer.
GlCall& record(const char* name, std::vector<double> args, bool singleArgs)
{
    GlCall call;
    call.name = name;
    call.args = std::move(args);
    call.singleArgs = singleArgs;
    call.state = glState;
    glCalls.push_back(std::move(call));
    return glCalls.back();
}

// Always passes the last entry of glCalls, so it must run only after record has appended one.
void notify()
{
    if (glOnCall)
        glOnCall(glCalls.back());
}

// Only GL_BLEND and GL_TEXTURE_2D are tracked; enabling any other capability is logged but changes
// no state.
void setCapability(GLenum cap, bool on)
{
    if (cap == GL_BLEND)
        glState.blend = on;
    if (cap == GL_TEXTURE_2D)
        glState.texture2d = on;
}

}  // namespace

// With recording off every entry point only counts, standing in for a GL that costs nothing.
#define KU_SKIP_WHEN_OFF()     \
    if (!glRecording) {        \
        glCallsSkipped++;      \
        return;                \
    }

extern "C" {

void glClear(GLbitfield mask) { KU_SKIP_WHEN_OFF() record("glClear", {double(mask)}, false); notify(); }
// glState is updated after record, so the logged glMatrixMode call still carries the previous
// mode.
void glMatrixMode(GLenum mode) { KU_SKIP_WHEN_OFF() record("glMatrixMode", {double(mode)}, false); glState.matrixMode = mode; notify(); }
void glLoadIdentity() { KU_SKIP_WHEN_OFF() record("glLoadIdentity", {}, false); notify(); }
void glFrustum(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f)
{
    KU_SKIP_WHEN_OFF()
    record("glFrustum", {l, r, b, t, n, f}, false);
    notify();
}
void glTranslatef(GLfloat x, GLfloat y, GLfloat z) { KU_SKIP_WHEN_OFF() record("glTranslatef", {x, y, z}, true); notify(); }
void glRotatef(GLfloat a, GLfloat x, GLfloat y, GLfloat z) { KU_SKIP_WHEN_OFF() record("glRotatef", {a, x, y, z}, true); notify(); }
void glEnable(GLenum cap) { KU_SKIP_WHEN_OFF() record("glEnable", {double(cap)}, false); setCapability(cap, true); notify(); }
void glDisable(GLenum cap) { KU_SKIP_WHEN_OFF() record("glDisable", {double(cap)}, false); setCapability(cap, false); notify(); }
void glBlendFunc(GLenum s, GLenum d)
{
    KU_SKIP_WHEN_OFF()
    record("glBlendFunc", {double(s), double(d)}, false);
    glState.blendSrc = s;
    glState.blendDst = d;
    notify();
}
void glBlendEquation(GLenum mode)
{
    KU_SKIP_WHEN_OFF()
    record("glBlendEquation", {double(mode)}, false);
    glState.blendEquation = mode;
    notify();
}
void glTexEnvi(GLenum target, GLenum name, GLint value)
{
    KU_SKIP_WHEN_OFF()
    record("glTexEnvi", {double(target), double(name), double(value)}, false);
    // Only the env mode and the combine RGB mode are tracked; other names are just logged.
    if (name == GL_TEXTURE_ENV_MODE)
        glState.texEnvMode = GLenum(value);
    if (name == GL_COMBINE_RGB)
        glState.combineRgb = GLenum(value);
    notify();
}
void glColor3f(GLfloat r, GLfloat g, GLfloat b)
{
    KU_SKIP_WHEN_OFF()
    record("glColor3f", {r, g, b}, true);
    glState.color[0] = r;
    glState.color[1] = g;
    glState.color[2] = b;
    // Like GL's glColor3f, this sets alpha to 1, so a following call sees full opacity even if a
    // glColor4f set it lower before.
    glState.color[3] = 1.0f;
    notify();
}
void glColor4f(GLfloat r, GLfloat g, GLfloat b, GLfloat a)
{
    KU_SKIP_WHEN_OFF()
    record("glColor4f", {r, g, b, a}, true);
    glState.color[0] = r;
    glState.color[1] = g;
    glState.color[2] = b;
    glState.color[3] = a;
    notify();
}
void glLineWidth(GLfloat w) { KU_SKIP_WHEN_OFF() record("glLineWidth", {w}, true); glState.lineWidth = w; notify(); }
void glBegin(GLenum mode) { KU_SKIP_WHEN_OFF() record("glBegin", {double(mode)}, false); glState.primitive = mode; notify(); }
// Resets primitive to 0, so calls logged after it read as made outside glBegin/glEnd.
void glEnd() { KU_SKIP_WHEN_OFF() record("glEnd", {}, false); glState.primitive = 0; notify(); }
void glVertex3f(GLfloat x, GLfloat y, GLfloat z) { KU_SKIP_WHEN_OFF() record("glVertex3f", {x, y, z}, true); notify(); }
void glTexCoord2f(GLfloat s, GLfloat t) { KU_SKIP_WHEN_OFF() record("glTexCoord2f", {s, t}, true); notify(); }
void glBindTexture(GLenum target, GLuint name)
{
    KU_SKIP_WHEN_OFF()
    record("glBindTexture", {double(target), double(name)}, false);
    glState.boundTexture = name;
    notify();
}
void glTexImage2D(GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h, GLint border, GLenum format,
                  GLenum type, const GLvoid* pixels)
{
    KU_SKIP_WHEN_OFF()
    record("glTexImage2D", {double(target), double(level), double(internal), double(w), double(h), double(border),
                            double(format), double(type)}, false)
        .pixels = pixels;
    notify();
}
void glTexParameteri(GLenum target, GLenum name, GLint value)
{
    KU_SKIP_WHEN_OFF()
    record("glTexParameteri", {double(target), double(name), double(value)}, false);
    // Texture parameters and pixel-store settings change no tracked state; they appear only in the
    // log.
    notify();
}
void glPixelStorei(GLenum name, GLint value) { KU_SKIP_WHEN_OFF() record("glPixelStorei", {double(name), double(value)}, false); notify(); }
void glCopyTexSubImage2D(GLenum target, GLint level, GLint xo, GLint yo, GLint x, GLint y, GLsizei w, GLsizei h)
{
    KU_SKIP_WHEN_OFF()
    record("glCopyTexSubImage2D", {double(target), double(level), double(xo), double(yo), double(x), double(y),
                                   double(w), double(h)}, false);
    notify();
}

void glReadPixels(GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type, GLvoid* pixels)
{
    KU_SKIP_WHEN_OFF()
    record("glReadPixels", {double(x), double(y), double(w), double(h), double(format), double(type)}, false).pixels =
        pixels;
    // The hook writes into the caller's buffer after the call is recorded and before glOnCall
    // runs. Without a hook, the buffer keeps whatever it held before.
    if (glReadPixelsHook)
        glReadPixelsHook(static_cast<uint8_t*>(pixels));
    notify();
}
void glTexSubImage2D(GLenum target, GLint level, GLint xo, GLint yo, GLsizei w, GLsizei h, GLenum format, GLenum type,
                     const GLvoid* pixels)
{
    KU_SKIP_WHEN_OFF()
    record("glTexSubImage2D", {double(target), double(level), double(xo), double(yo), double(w), double(h),
                               double(format), double(type)}, false)
        .pixels = pixels;
    notify();
}

}  // extern "C"
