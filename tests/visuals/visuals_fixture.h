// Shared fixture for the visuals tests: a clean recorder and timeline, and exact call-sequence checks.
// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gl_recorder.h"
#include "golden_frames.h"
#include "synth.h"
#include "visuals.h"

// One expected call: arguments compare exactly, after rounding to float for GLfloat entry points.
struct Expect {
    std::string name;
    std::vector<double> args;
};

// Expected calls for one textured GL_POLYGON quad: corners (x0,y0), (-x0,y0), (-x0,y1), (x1,y1) at
// depth z, with texture coordinate 0.625 taking 640 columns of a 1024-wide texture.
inline std::vector<Expect> quadCalls(float x0, float y0, float y1, float x1, float z)
{
    return {{"glBegin", {GL_POLYGON}},
            {"glTexCoord2f", {0, 0}},        {"glVertex3f", {x0, y0, z}},
            {"glTexCoord2f", {0.625, 0}},    {"glVertex3f", {-x0, y0, z}},
            {"glTexCoord2f", {0.625, 0.9355}}, {"glVertex3f", {-x0, y1, z}},
            {"glTexCoord2f", {0, 0.9355}},   {"glVertex3f", {x1, y1, z}},
            {"glEnd", {}}};
}

inline void append(std::vector<Expect>& to, const std::vector<Expect>& more)
{
    to.insert(to.end(), more.begin(), more.end());
}

inline bool matches(const GlCall& call, const Expect& expect)
{
    // Name and argument count must both agree before any value is compared.
    if (call.name != expect.name || call.args.size() != expect.args.size())
        return false;
    for (size_t i = 0; i < call.args.size(); i++) {
        // For single-precision entry points the expected double is rounded to float first, so 0.28
        // matches glTranslatef(0.28f); other calls compare exactly.
        const double want = call.singleArgs ? double(float(expect.args[i])) : expect.args[i];
        if (call.args[i] != want)
            return false;
    }
    return true;
}

// Checks glCalls[from ...] against `expected`; returns the index after the last one checked.
inline size_t expectCallsAt(size_t from, const std::vector<Expect>& expected)
{
    // Stops at the first mismatch or at the end of the log, adding one failure and returning that
    // index.
    for (size_t i = 0; i < expected.size(); i++) {
        if (from + i >= glCalls.size()) {
            ADD_FAILURE() << "log ends at " << glCalls.size() << ", expected " << expected[i].name << " next";
            return from + i;
        }
        const GlCall& call = glCalls[from + i];
        if (!matches(call, expected[i])) {
            GlCall want;
            want.name = expected[i].name;
            want.args = expected[i].args;
            // The expected call borrows the recorded precision so describe prints both sides
            // alike.
            want.singleArgs = call.singleArgs;
            ADD_FAILURE() << "call " << from + i << ": got " << describe(call) << ", expected " << describe(want);
            return from + i;
        }
    }
    return from + expected.size();
}

inline size_t countCalls(const std::string& name, size_t from = 0, size_t to = SIZE_MAX)
{
    size_t count = 0;
    // Counts over the half-open range [from, to), clipped to the log's end.
    for (size_t i = from; i < glCalls.size() && i < to; i++)
        count += glCalls[i].name == name;
    return count;
}

class VisualsTest : public ::testing::Test {
protected:
    // Tests that loop over cases call SetUp again to reset the recorder and timeline between them.
    void SetUp() override { startFreshRun(); }
    // Clears the call hook so one set by a test does not fire in the next.
    void TearDown() override { glOnCall = nullptr; }
};
