// Test program: the browser build's synthesizer, run under node, writes the device byte stream of
// the embedded song (big-endian, as the desktop's device gets it) for comparison with kusolvanta-render --raw.
// SPDX-License-Identifier: MIT
#include <cstdio>
#include <cstdlib>

#include "synth.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: kusolvanta-render-wasm OUT BUFFERS\n");
        return 2;
    }
    const long buffers = std::strtol(argv[2], nullptr, 10);
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out || buffers <= 0) {
        std::fprintf(stderr, "kusolvanta-render-wasm: cannot write %s buffers to %s\n", argv[2], argv[1]);
        return 1;
    }
    initSynth(deviceRate);
    if (parseSong(embeddedSong) < 0) {
        std::fprintf(stderr, "kusolvanta-render-wasm: %s\n", synth.songError);
        return 1;
    }
    static uint8_t buffer[deviceBufferBytes];
    for (long b = 0; b < buffers; b++) {
        audioCallback(nullptr, buffer, int(sizeof buffer));
        std::fwrite(buffer, 1, sizeof buffer, out);
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
