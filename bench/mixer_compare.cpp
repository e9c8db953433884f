// Times the mixer against the plain frame-by-frame loop in one run, per song, and the embedded song's cost per buffer.
// The plain loop is the tests' frame-by-frame reference mixer, built -O3 -march=native.
// SPDX-License-Identifier: MIT
#include "fixture.h"
#include "visuals.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int bufferFrames = deviceBufferFrames;
constexpr int demoBuffers = timelineEndBuffers;

const char usage[] =
    "usage: mixer_compare [--repeat N] [SONG.txt ...]\n"
    "\n"
    "Renders each song for the demo's length (its buffers) with the mixer and with the plain\n"
    "frame-by-frame loop, alternately, N times (default 3), checks that the two streams are\n"
    "identical and prints the best process CPU seconds of each and their ratio. Then prints the\n"
    "embedded song's time per buffer (each buffer's best of the N runs): median, 99th\n"
    "percentile and maximum. Without songs: the embedded song and the golden test songs.\n";

double cpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

struct Song {
    std::string name, text;
};

void startFresh(const Song& song, std::string& storage)
{
    storage = song.text;
    initSynth(deviceRate);
    if (parseSong(storage.data()) < 0) {
        std::fprintf(stderr, "mixer_compare: %s: %s\n", song.name.c_str(), synth.songError);
        std::exit(1);
    }
}

// Renders the song with `mix` per buffer; buffer times (seconds) go to `times` when given.
double render(const Song& song, void (*mix)(uint8_t*, int32_t), std::vector<uint8_t>& out,
              std::vector<double>* times)
{
    std::string storage;
    startFresh(song, storage);
    out.assign(size_t(demoBuffers) * bufferFrames * 4, 0);
    const double start = cpuSeconds();
    for (int b = 0; b < demoBuffers; b++) {
        uint8_t* buffer = out.data() + size_t(b) * bufferFrames * 4;
        if (times) {
            const auto t0 = std::chrono::steady_clock::now();
            mix(buffer, bufferFrames);
            const std::chrono::duration<double> t = std::chrono::steady_clock::now() - t0;
            (*times)[size_t(b)] = std::min((*times)[size_t(b)], t.count());
        } else {
            mix(buffer, bufferFrames);
        }
    }
    return cpuSeconds() - start;
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

}  // namespace

int main(int argc, char** argv)
{
    int repeat = 3;
    std::vector<Song> songs;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (arg == "--repeat" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            repeat = std::atoi(argv[++i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "mixer_compare: unknown or incomplete option %s (try --help)\n", arg.c_str());
            return 2;
        } else {
            std::ifstream file(arg, std::ios::binary);
            std::stringstream text;
            text << file.rdbuf();
            if (!file) {
                std::fprintf(stderr, "mixer_compare: cannot read %s\n", arg.c_str());
                return 1;
            }
            songs.push_back({arg.substr(arg.find_last_of('/') + 1), text.str()});
        }
    }
    if (songs.empty()) {
        songs.push_back({"embedded", embeddedSong});
        for (const char* name : {"commands", "decay"}) {
            std::ifstream file(std::string(KU_SOURCE_DIR "/tests/synth/golden/") + name + ".txt");
            std::stringstream text;
            text << file.rdbuf();
            if (file)
                songs.push_back({std::string(name) + ".txt", text.str()});
        }
    }

    std::printf("%-16s %10s %10s %7s   (process CPU seconds for %d buffers, best of %d, alternating)\n",
                "song", "mixer", "plain", "ratio", demoBuffers, repeat);
    std::vector<uint8_t> fast, plain;
    std::vector<double> bufferTimes(demoBuffers, 1e9);
    for (size_t s = 0; s < songs.size(); s++) {
        double bestFast = 1e9, bestPlain = 1e9;
        for (int r = 0; r < repeat; r++) {
            bestFast = std::min(bestFast, render(songs[s], mixFrames, fast, s == 0 ? &bufferTimes : nullptr));
            bestPlain = std::min(bestPlain, render(songs[s], referenceMixFrames, plain, nullptr));
            if (fast != plain) {
                std::fprintf(stderr, "mixer_compare: %s: the mixer's stream differs from the plain loop's\n",
                             songs[s].name.c_str());
                return 1;
            }
        }
        std::printf("%-16s %10.3f %10.3f %7.2f\n", songs[s].name.c_str(), bestFast, bestPlain, bestPlain / bestFast);
    }
    const double median = percentile(bufferTimes, 0.5);
    std::printf("%s per buffer (best of %d): median %.1f us, p99 %.1f us, max %.1f us = %.2f x median\n",
                songs[0].name.c_str(), repeat, 1e6 * median, 1e6 * percentile(bufferTimes, 0.99),
                1e6 * percentile(bufferTimes, 1.0), percentile(bufferTimes, 1.0) / median);
    return 0;
}
