// The judge of a session's output: the renderer's streams, and a chunk against them.
// SPDX-License-Identifier: MIT
#include "session_judge.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

const Rendered& rendered(const std::string& text, uint32_t muted, int64_t frames)
{
    // --from ROW writes the same bytes as the stream from row 0 does from that row's first frame
    // on (the mixer's result does not depend on how the frames are cut into calls), so one stream
    // serves every row. The cache is emptied when it grows large (random runs make many versions).
    static std::map<std::pair<std::string, uint32_t>, Rendered> cache;
    static size_t cachedBytes = 0;
    auto found = cache.find({text, muted});
    if (found != cache.end() && (found->second.rowLength == 0 || int64_t(found->second.bytes.size()) >= frames * deviceFrameBytes))
        return found->second;
    if (cachedBytes > (size_t(512) << 20)) {
        cache.clear();
        cachedBytes = 0;
    }
    Rendered& r = cache[{text, muted}];
    cachedBytes -= r.bytes.size();
    std::unique_ptr<Synth> s(new Synth);
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    initSynth(*s, deviceRate);
    if (parseSong(*s, copy.data()) != 0) {
        r = Rendered{};
        return r;
    }
    r.rowLength = s->state.rowLength;
    for (int j = 0; j < channelSlots; j++)
        s->channelMuted[j] = uint8_t(muted >> j & 1);
    // Twice what was asked, at least 80 rows: a run asks for a little more each time.
    const int64_t length = std::max<int64_t>(2 * frames, 80 * int64_t(r.rowLength));
    r.bytes.resize(size_t(length) * deviceFrameBytes);
    for (int64_t at = 0; at < length; at += deviceBufferFrames)
        fillAudioBuffer(*s, r.bytes.data() + at * deviceFrameBytes,
                        int(std::min<int64_t>(deviceBufferFrames, length - at)) * deviceFrameBytes);
    cachedBytes += r.bytes.size();
    return r;
}

std::string judgeSegment(const uint8_t* out, int32_t frames, uint32_t version, const std::string& text, int64_t frame,
                         uint32_t muted)
{
    if (frames == 0)
        return "";
    const Rendered& ref = rendered(text, muted, frame + frames);
    if (ref.rowLength == 0)
        return "version " + std::to_string(version) + " heard, but its text is refused";
    const size_t at = size_t(frame) * deviceFrameBytes;
    const size_t bytes = size_t(frames) * deviceFrameBytes;
    if (std::memcmp(out, ref.bytes.data() + at, bytes) == 0)
        return "";
    size_t first = 0;
    while (first < bytes && out[first] == ref.bytes[at + first])
        first++;
    return "version " + std::to_string(version) + " frames " + std::to_string(frame) + ".." +
           std::to_string(frame + frames) + " differ from its render, first at frame " +
           std::to_string(frame + int64_t(first / deviceFrameBytes));
}

std::string judgeSilence(const uint8_t* out, int32_t frames)
{
    for (size_t i = 0; i < size_t(frames) * deviceFrameBytes; i++)
        if (out[i])
            return "sound where the output is silent, at frame " + std::to_string(i / deviceFrameBytes) + " of the chunk";
    return "";
}
