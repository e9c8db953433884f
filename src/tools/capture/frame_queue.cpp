// kusolvanta-capture's picture queue: read-back slots on the GL thread, a writer thread feeding ffmpeg.
// SPDX-License-Identifier: MIT
//
// THREADS. The GL thread fills a slot between acquire() and submit(); the writer thread only
// reads slots that are queued. The indices and flags change under mutex_ alone; writeSeconds_
// belongs to the writer and is read only after close() has joined it.
#include "frame_queue.h"

#include <sys/resource.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "encoder.h"
#include "yuv.h"

FrameQueue::FrameQueue(int outFd, bool yuv) : outFd_(outFd)
{
    if (yuv)
        yuv_.assign(yuvFrameBytes, 0);
    for (auto& slot : slots_)
        slot.assign(frameBytes, 0);
    writer_ = std::thread([this] { writeLoop(); });
}

FrameQueue::~FrameQueue()
{
    close();
}

uint8_t* FrameQueue::acquire(double& waitSeconds)
{
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return queued_ < slots || failed_; });
    waitSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return slots_[(head_ + queued_) % slots].data();
}

bool FrameQueue::submit(bool repeat)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (repeat)
        slots_[(head_ + queued_) % slots] = slots_[(head_ + queued_ + slots - 1) % slots];
    queued_++;
    changed_.notify_all();
    return !failed_;
}

bool FrameQueue::close()
{
    if (writer_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
            changed_.notify_all();
        }
        writer_.join();
    }
    return !failed_;
}

void FrameQueue::writeLoop()
{
    // Converting and writing are the encoder's work: at its priority (the nice value is per thread).
    setpriority(PRIO_PROCESS, gettid(), encoderNiceness);
    for (;;) {
        const uint8_t* frame;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return queued_ > 0 || closing_; });
            if (queued_ == 0 || failed_)
                return;
            frame = slots_[head_].data();
        }
        const bool ok = writeFrame(frame);
        std::lock_guard<std::mutex> lock(mutex_);
        failed_ = failed_ || !ok;
        head_ = (head_ + 1) % slots;
        queued_--;
        changed_.notify_all();
    }
}

bool FrameQueue::writeFrame(const uint8_t* frame)
{
    iovec parts[viewHeight];
    int count = 0;
    if (!yuv_.empty()) {
        bgraToYuv420(reinterpret_cast<const uint32_t*>(frame), yuv_.data());
        parts[count++] = {yuv_.data(), yuv_.size()};
    } else {
        // The rows in reverse order: the flip costs no copy.
        constexpr int rowBytes = viewWidth * 4;
        for (int y = viewHeight - 1; y >= 0; y--)
            parts[count++] = {const_cast<uint8_t*>(frame) + y * rowBytes, size_t(rowBytes)};
    }
    const auto start = std::chrono::steady_clock::now();
    int first = 0;
    while (first < count) {
        const ssize_t n = writev(outFd_, parts + first, count - first);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        size_t left = size_t(n);
        while (first < count && left >= parts[first].iov_len)
            left -= parts[first++].iov_len;
        if (first < count) {
            parts[first].iov_base = static_cast<uint8_t*>(parts[first].iov_base) + left;
            parts[first].iov_len -= left;
        }
    }
    writeSeconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return true;
}
