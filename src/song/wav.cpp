// The tools' sound output: the device stream, mixed buffer by buffer, as a WAV file or raw bytes.
// SPDX-License-Identifier: MIT
#include "wav.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "synth.h"

void fillWavHeader(uint8_t* h, uint32_t dataBytes)
{
    auto put = [](uint8_t* out, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; i++)
            out[i] = uint8_t(value >> (8 * i));
    };
    std::memcpy(h, "RIFF", 4);
    put(h + 4, 36 + dataBytes, 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put(h + 16, 16, 4);
    put(h + 20, 1, 2);                                // PCM
    put(h + 22, 2, 2);                                // stereo
    put(h + 24, deviceRate, 4);
    put(h + 28, deviceRate * deviceFrameBytes, 4);    // bytes per second
    put(h + 32, deviceFrameBytes, 2);                 // bytes per frame
    put(h + 34, 16, 2);                               // bits per sample
    std::memcpy(h + 36, "data", 4);
    put(h + 40, dataBytes, 4);
}

namespace {

// Adds frames from .. to-1 of a device buffer to `level` and writes them to `out` (when given),
// as WAV samples unless `raw`; the buffer's bytes are swapped in place for a WAV.
bool emitFrames(std::FILE* out, bool raw, uint8_t* buffer, int64_t from, int64_t to, SoundLevel* level)
{
    if (level) {
        int32_t peak = level->peak;
        int32_t clipped = 0;
        for (int i = int(from * 2); i < int(to * 2); i++) {
            const int32_t v = int16_t(uint16_t(buffer[2 * i] << 8 | buffer[2 * i + 1]));
            const int32_t s = v < 0 ? -v : v;
            peak = peak > s ? peak : s;
            clipped += s >= maxSampleMagnitude;
        }
        level->peak = peak;
        level->clipped += clipped;
        level->samples += to > from ? (to - from) * 2 : 0;
    }
    if (!raw)
        for (int i = 0; i + 1 < deviceBufferBytes; i += 2)
            std::swap(buffer[i], buffer[i + 1]);  // WAV samples are little-endian
    const size_t bytes = size_t(to > from ? to - from : 0) * deviceFrameBytes;
    return !out || std::fwrite(buffer + from * deviceFrameBytes, 1, bytes, out) == bytes;
}

bool writeWavHeader(std::FILE* out, uint64_t dataBytes)
{
    uint8_t header[wavHeaderBytes];
    fillWavHeader(header, uint32_t(dataBytes));
    return std::fwrite(header, 1, sizeof header, out) == sizeof header;
}

}  // namespace

bool writeSound(std::FILE* out, int64_t frames, bool raw, const std::function<void(int64_t)>& afterBuffer,
                int64_t skipFrames, SoundLevel* level)
{
    const uint64_t dataBytes = uint64_t(frames) * deviceFrameBytes;
    if (frames < 0 || (!raw && dataBytes > maxWavDataBytes)) {
        errno = EFBIG;
        return false;
    }
    if (!raw && out && !writeWavHeader(out, dataBytes))
        return false;
    uint8_t buffer[deviceBufferBytes];
    const int64_t end = skipFrames + frames;
    const int64_t buffers = (end + deviceBufferFrames - 1) / deviceBufferFrames;
    for (int64_t b = 0; b < buffers; b++) {
        audioCallback(nullptr, buffer, deviceBufferBytes);
        const int64_t start = b * deviceBufferFrames;
        const int64_t from = skipFrames > start ? skipFrames - start : 0;
        const int64_t to = end - start < deviceBufferFrames ? end - start : deviceBufferFrames;
        if (!emitFrames(out, raw, buffer, from, to, level))
            return false;
        if (afterBuffer)
            afterBuffer(b + 1);
    }
    return !out || (std::fflush(out) == 0 && !std::ferror(out));
}

bool writeSoundToSongEnd(std::FILE* out, bool raw, SongEndWatch& watch, int64_t& frames,
                         const std::function<void(int64_t)>& afterBuffer, SoundLevel* level)
{
    frames = 0;
    const int64_t bound = (watch.cap + deviceBufferFrames - 1) / deviceBufferFrames * deviceBufferFrames;
    if (!raw && uint64_t(bound) * deviceFrameBytes > maxWavDataBytes) {
        errno = EFBIG;
        return false;
    }
    if (!raw && out && !writeWavHeader(out, 0))  // its length is filled in at the end
        return false;
    // Silent buffers are held back, only counted (they are all zero bytes), until sound comes
    // again or the end shows how many of them belong to the song.
    int64_t held = 0, mixed = 0;
    uint8_t buffer[deviceBufferBytes], silence[deviceBufferBytes] = {};
    auto emitHeld = [&](int64_t count) {
        for (; count > 0; count--, held--, frames += deviceBufferFrames)
            if (!emitFrames(out, raw, silence, 0, deviceBufferFrames, level))
                return false;
        return true;
    };
    // The tracks' loudest contributions over the frames written alone (ChannelPeaks), kept at the
    // latest buffer that is sure to be written.
    ChannelPeaks* const peaks = synth.channelPeaks;
    ChannelPeaks kept = peaks ? *peaks : ChannelPeaks{};
    for (;;) {
        for (int32_t filled = 0; filled < deviceBufferFrames;) {
            const int32_t n = songEndRun(watch, deviceBufferFrames - filled);
            mixFrames(synth, buffer + filled * deviceFrameBytes, n);
            watchSongEnd(watch, synth, buffer + filled * deviceFrameBytes, n);
            filled += n;
        }
        mixed += deviceBufferFrames;
        const int64_t heard = watch.end >= 0 ? watch.end : std::max(watch.soundEnd, watch.rowsEnd);
        if (peaks && heard > mixed - deviceBufferFrames)
            kept = *peaks;
        if (std::all_of(buffer, buffer + deviceBufferBytes, [](uint8_t b) { return b == 0; })) {
            held++;
        } else {
            if (!emitHeld(held) || !emitFrames(out, raw, buffer, 0, deviceBufferFrames, level))
                return false;
            frames += deviceBufferFrames;
        }
        if (afterBuffer)
            afterBuffer(mixed / deviceBufferFrames);
        if (watch.end >= 0)
            break;
    }
    // Whole buffers, as every render: up to the one that holds the end's last frame, which lies
    // within what was mixed, at or after the last buffer with sound.
    const int64_t end = (watch.end + deviceBufferFrames - 1) / deviceBufferFrames * deviceBufferFrames;
    if (!emitHeld((end - frames) / deviceBufferFrames))
        return false;
    if (peaks)
        *peaks = kept;
    if (!out)
        return true;
    if (!raw && (std::fflush(out) != 0 || std::fseek(out, 0, SEEK_SET) != 0 ||
                 !writeWavHeader(out, uint64_t(frames) * deviceFrameBytes)))
        return false;
    return std::fflush(out) == 0 && !std::ferror(out);
}
