// kusolvanta-capture's picture queue: read-back slots on the GL thread, a writer thread feeding ffmpeg.
// SPDX-License-Identifier: MIT
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "visuals.h"

// Pictures travel from the GL thread to ffmpeg's pipe through a few slots, so the next frame is
// drawn and read back while the previous one is still being written. Slots hold GL's rows
// (bottom-up, GL_BGRA bytes); the pipe gets them top-down, as BGR0 or, converted by the writer
// thread, as planar YUV 4:2:0.
class FrameQueue {
public:
    static constexpr int slots = 8;           // slack for an encoder that runs in the renderer's idle time
    static constexpr int frameBytes = viewWidth * viewHeight * 4;

    FrameQueue(int outFd, bool yuv);
    ~FrameQueue();
    uint8_t* acquire(double& waitSeconds);   // the slot to fill next, once the writer is done with it
    bool submit(bool repeat);                // queues it; repeat: the previous picture once more
    bool close();                            // writes what is queued; false if a write failed
    double writeSeconds() const { return writeSeconds_; }

private:
    void writeLoop();
    bool writeFrame(const uint8_t* frame);   // false if the pipe failed

    int outFd_;
    std::vector<uint8_t> yuv_;                // the writer's conversion buffer; empty: BGR0 out
    std::vector<uint8_t> slots_[slots];
    int head_ = 0, queued_ = 0;               // oldest queued slot, and how many are queued
    bool closing_ = false, failed_ = false;
    double writeSeconds_ = 0;                 // writer thread time inside writev (not converting)
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread writer_;
};
