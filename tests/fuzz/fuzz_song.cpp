// One fuzz input: lint it and parse it as a song as the tools do and, when it is accepted, play a little of it.
// SPDX-License-Identifier: MIT
#include "fuzz_song.h"

#include "songlint.h"
#include "synth.h"

#include <algorithm>
#include <string>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Every report names a line of the text and, where it has one, a token that is a string in it.
// The text given to the parser: its bytes and the terminating 0.
struct Text {
    const char* begin;
    size_t length;
};

void checkReport(void* context, const SongReport& r)
{
    const Text& text = *static_cast<const Text*>(context);
    if (r.line < 0 || size_t(r.line) > text.length)
        std::abort();
    if (r.token && (r.token < text.begin || r.token + std::strlen(r.token) >= text.begin + text.length))
        std::abort();
}

}  // namespace

bool fuzzSong(const uint8_t* data, size_t size)
{
    // The parser works in place: bytes after the text's end must stay as they were, which an
    // uninstrumented build can see too.
    constexpr size_t guardBytes = 16;
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    text.insert(text.end(), guardBytes, char(0xA5));
    auto guardsIntact = [&] {
        for (size_t i = size + 1; i < text.size(); i++)
            if (text[i] != char(0xA5))
                return false;
        return true;
    };
    Text parsed{text.data(), size + 1};
    // Each line described as an editor asks: its words in order, apart, within the line.
    std::vector<SongWord> words;
    int32_t linesBefore = 0;
    for (size_t start = 0; start <= size;) {
        const char* end = static_cast<const char*>(std::memchr(text.data() + start, '\n', size - start));
        const size_t length = end ? size_t(end - text.data()) - start : size - start;
        linesBefore += describeSongLine(text.data() + start, int32_t(length), linesBefore, words) != SongLineKind::blank;
        int32_t after = 0;
        for (const SongWord& w : words) {
            if (w.from < after || w.to <= w.from || size_t(w.to) > length)
                std::abort();
            after = w.to;
        }
        start += length + 1;
    }
    // The tools' warnings: each names a line of the text, and stays short whatever the text holds
    // (a screen shows every one at once).
    const std::string whole(text.data());
    const int lines = int(std::count(whole.begin(), whole.end(), '\n')) + 1;
    const std::vector<SongWarning> warnings = lintSong(whole);
    for (const SongWarning& w : warnings)
        if (w.line < 0 || w.line > lines || w.message.empty() || w.message.size() > 600)
            std::abort();
    initSynth(44100);
    const int32_t status = parseSong(synth, text.data(), checkReport, &parsed);
    if (!guardsIntact())
        std::abort();
    if (status < 0) {
        if (!synth.songError[0])
            std::abort();  // a rejection always says why
        if (refusalHint(warnings, synth.songError).size() > 600)
            std::abort();
        return false;
    }
    // Mixing costs frames times channels played: it is bounded by their product, so that a song
    // of 28 tracks costs what one of two does (a fuzzer's time goes to many inputs, not to one).
    // Two seconds for a few tracks, enough for several rows and echo passes at the common tempos;
    // never less than a buffer.
    constexpr int32_t channelFrames = 1 << 18, mostBuffers = 86;
    static uint8_t buffer[4096];
    const int32_t frames = channelFrames / std::max(1, playedChannels(synth) - 1);
    const int buffers = std::clamp(frames / int32_t(sizeof buffer / deviceFrameBytes), 1, mostBuffers);
    for (int b = 0; b < buffers; b++) {
        audioCallback(nullptr, buffer, sizeof buffer);
        for (size_t i = 0; i < sizeof buffer; i += 2) {
            const int s = int16_t(uint16_t(buffer[i] << 8 | buffer[i + 1]));
            if (s > maxSampleMagnitude || s < -maxSampleMagnitude)
                std::abort();  // the output stage never leaves +-32766
        }
    }
    return true;
}
