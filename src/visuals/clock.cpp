// The timeline's arithmetic without GL: song position, frame gate and end, and runs on a virtual clock.
// SPDX-License-Identifier: MIT
#include "synth.h"
#include "visuals.h"

int32_t songRow(int32_t sampleCount, int32_t rowLength)
{
    // Truncating division: every count below audioOffsetFrames + one row is row 0. A song
    // without rows (the parser gives none shorter than a frame) keeps the embedded song's.
    if (rowLength <= 0)
        rowLength = rowFrames;
    const int32_t row = (sampleCount - audioOffsetFrames) / rowLength;
    return row < 0 ? 0 : row;
}

double songRowHeard(int32_t sampleCount, int32_t rowLength)
{
    if (rowLength <= 0)
        rowLength = rowFrames;
    const double row = double(int64_t(sampleCount) - audioOffsetFrames) / rowLength;
    return row < 0 ? 0 : row;
}

bool frameGateOpen(int64_t ms, int64_t lastMs)
{
    // 64-bit sum: no overflow however long the demo has been running.
    return ms >= lastMs + frameGateMs;
}

bool timelineEnded(int32_t row, int32_t endRow)
{
    return endRow >= 0 && row >= endRow;
}

int64_t frameMs(int64_t frame, int fps)
{
    return (frame * 2000 + fps) / (2 * fps);
}

int64_t audioFramesAt(int64_t ms)
{
    // A device asks for whole buffers: by ms it has mixed every buffer that begins before
    // ms * rate / 1000 frames have played.
    const int64_t playedTimes1000 = ms * deviceRate;
    const int64_t bufferTimes1000 = int64_t(deviceBufferFrames) * 1000;
    return (playedTimes1000 + bufferTimes1000 - 1) / bufferTimes1000 * deviceBufferFrames;
}

int64_t runFrameCount(int fps, int32_t rowLength, int32_t endRow)
{
    // renderFrame's own gate and end test, replayed on the virtual clock without drawing.
    int64_t lastDrawn = 0;
    for (int64_t frame = 0;; frame++) {
        const int64_t ms = frameMs(frame, fps);
        if (!frameGateOpen(ms, lastDrawn))
            continue;
        lastDrawn = ms;
        if (timelineEnded(songRow(int32_t(audioFramesAt(ms)), rowLength), endRow))
            return frame + 1;
    }
}
