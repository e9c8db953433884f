// kusolvanta-capture's soundtrack: mixed before any picture, then replayed to the visuals frame by frame.
// SPDX-License-Identifier: MIT
#include "soundtrack.h"

#include <cstdio>

#include <unistd.h>

#include "synth.h"
#include "visuals.h"
#include "wav.h"

bool writeSoundtrack(int fd, int64_t first, int64_t end, Soundtrack& soundtrack)
{
    soundtrack.levels.clear();
    // The duplicate lets fclose flush and close the stream while the caller's descriptor stays
    // open.
    const int own = dup(fd);
    std::FILE* out = own >= 0 ? fdopen(own, "wb") : nullptr;
    if (!out && own >= 0)
        close(own);
    if (!out)
        return false;
    // The callback runs once per mixed buffer, so levels[k] holds the meter after buffer k+1.
    const bool written = writeSound(
        out, end - first, false, [&](int64_t) { soundtrack.levels.push_back(synth.audioLevel.load()); }, first);
    return std::fclose(out) == 0 && written;
}

void heardAudioAt(const Soundtrack& soundtrack, int64_t ms, HeardAudio& heard)
{
    // Only whole buffers count: if deviceBufferFrames were 1024, 2500 frames would give 2 buffers,
    // a counter of 2048 and levels[1].
    const size_t buffers = size_t(audioFramesAt(ms) / deviceBufferFrames);
    heard.frames = int32_t(buffers * deviceBufferFrames);
    heard.level.store(buffers > 0 ? soundtrack.levels.at(buffers - 1) : 0.0f, std::memory_order_relaxed);
}
