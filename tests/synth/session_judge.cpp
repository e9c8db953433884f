// The judge of a session's output: the renderer's streams, and a chunk against them.
// SPDX-License-Identifier: MIT
#include "session_judge.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

namespace {

// --from ROW writes the same bytes as the stream from row 0 does from that row's first frame on
// (the mixer's result does not depend on how the frames are cut into calls), so one stream serves
// every row. Each is made only as far as asked, its record kept to go on from there.
struct Stream {
    Rendered rendered;
    std::unique_ptr<Synth> record;  // at the stream's end; none for a refused text
};
std::map<std::pair<std::string, uint32_t>, Stream> cache;
size_t cachedBytes = 0;

}  // namespace

void forgetRendered()
{
    cache.clear();
    cachedBytes = 0;
}

const Rendered& rendered(const std::string& text, uint32_t muted, int64_t frames)
{
    auto found = cache.find({text, muted});
    if (found == cache.end()) {
        if (cachedBytes > (size_t(512) << 20))
            forgetRendered();  // a long run makes many versions
        Stream& fresh = cache[{text, muted}];
        fresh.record.reset(new Synth);
        std::vector<char> copy(text.begin(), text.end());
        copy.push_back('\0');
        initSynth(*fresh.record, deviceRate);
        if (parseSong(*fresh.record, copy.data()) != 0) {
            fresh.record.reset();
            return fresh.rendered;
        }
        fresh.rendered.rowLength = fresh.record->state.rowLength;
        for (int j = 0; j < channelSlots; j++)
            fresh.record->channelMuted[j] = uint8_t(muted >> j & 1);
        found = cache.find({text, muted});
    }
    Stream& stream = found->second;
    std::vector<uint8_t>& bytes = stream.rendered.bytes;
    const int64_t have = int64_t(bytes.size()) / deviceFrameBytes;
    if (!stream.record || have >= frames)
        return stream.rendered;
    // A quarter of a second more than asked: a run asks for a little more each time.
    const int64_t length = frames + deviceRate / 4;
    bytes.resize(size_t(length) * deviceFrameBytes);
    for (int64_t at = have; at < length; at += deviceBufferFrames)
        fillAudioBuffer(*stream.record, bytes.data() + at * deviceFrameBytes,
                        int(std::min<int64_t>(deviceBufferFrames, length - at)) * deviceFrameBytes);
    cachedBytes += size_t(length - have) * deviceFrameBytes;
    return stream.rendered;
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
