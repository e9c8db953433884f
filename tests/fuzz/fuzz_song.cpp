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
void checkReport(void* context, const SongReport& r)
{
    const std::vector<char>& text = *static_cast<const std::vector<char>*>(context);
    if (r.line < 0 || size_t(r.line) > text.size())
        std::abort();
    if (r.token && (r.token < text.data() || r.token + std::strlen(r.token) >= text.data() + text.size()))
        std::abort();
}

}  // namespace

void fuzzSong(const uint8_t* data, size_t size)
{
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    // The tools' warnings: each names a line of the text, and stays short whatever the text holds
    // (a screen shows every one at once).
    const std::string whole(text.data());
    const int lines = int(std::count(whole.begin(), whole.end(), '\n')) + 1;
    const std::vector<SongWarning> warnings = lintSong(whole);
    for (const SongWarning& w : warnings)
        if (w.line < 0 || w.line > lines || w.message.empty() || w.message.size() > 600)
            std::abort();
    initSynth(44100);
    if (parseSong(synth, text.data(), checkReport, &text) < 0) {
        if (!synth.songError[0])
            std::abort();  // a rejection always says why
        if (refusalHint(warnings, synth.songError).size() > 600)
            std::abort();
        return;
    }
    // Two seconds, enough for several rows and echo passes at the common tempos.
    static uint8_t buffer[4096];
    for (int b = 0; b < 86; b++) {
        audioCallback(nullptr, buffer, sizeof buffer);
        for (size_t i = 0; i < sizeof buffer; i += 2) {
            const int s = int16_t(uint16_t(buffer[i] << 8 | buffer[i + 1]));
            if (s > maxSampleMagnitude || s < -maxSampleMagnitude)
                std::abort();  // the output stage never leaves +-32766
        }
    }
}
