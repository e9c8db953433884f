// Times the mixer and a whole kusolvanta-render process against the plain frame-by-frame loop, per song.
// The plain loop is the tests' frame-by-frame reference mixer, built -O3 -march=native.
// SPDX-License-Identifier: MIT
#include "fixture.h"
#include "demo_length.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The mixer is driven with the device's own buffer size, so each timed call matches one buffer the
// device would ask for.
constexpr int bufferFrames = deviceBufferFrames;
constexpr int demoBuffers = timelineEndBuffers;

const char usage[] =
    "usage: mixer_compare [--repeat N] [--render PROGRAM] [SONG.txt ...]\n"
    "\n"
    "Renders each song for the demo's length (its buffers) with the mixer and with the plain\n"
    "frame-by-frame loop, alternately, N times (default 3), checks that the two streams are\n"
    "identical and prints the best process CPU seconds of each and their ratio. Beside them, the\n"
    "whole process: PROGRAM (default: this build's kusolvanta-render) rendering the song as a\n"
    "user would (--raw --output FILE, nothing else), its best user + system CPU seconds scaled to\n"
    "the demo's length, and the plain loop's time over it. Then prints the embedded song's time\n"
    "per buffer (each buffer's best of the N runs): median, 99th percentile and maximum.\n"
    "Without songs: the embedded song and the golden test songs.\n";

// Process CPU time covers every thread of this process and leaves out time spent waiting for a
// core, so a busy machine changes the figure less than it would change wall time.
double cpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

struct Song {
    std::string name, text;
};

// Every render starts from initSynth and a fresh copy of the text, because parseSong works on
// storage.data() in place; song.text stays as read for the next run. A parse error ends the
// program with status 1.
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
    // Four bytes per frame, and the whole stream is kept so that main can compare the mixer's
    // output with the plain loop's byte for byte.
    out.assign(size_t(demoBuffers) * bufferFrames * 4, 0);
    // The clock starts after the parse, so the returned seconds cover only mixing.
    const double start = cpuSeconds();
    for (int b = 0; b < demoBuffers; b++) {
        uint8_t* buffer = out.data() + size_t(b) * bufferFrames * 4;
        // Per-buffer times are wall time on the steady clock, and each slot keeps its smallest
        // value over all runs; main fills the slots with 1e9 so the first measurement always
        // replaces it.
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

// A default render of the song by `program`, as a user runs it: its CPU seconds (user + system,
// from the kernel's account of the child) per demo length, or a negative number when it failed.
double renderProcess(const std::string& program, const Song& song, const std::string& work)
{
    const std::string songPath = work + "/song.txt", output = work + "/render.raw";
    std::vector<std::string> args = {program, "--raw", "--output", output};
    // The embedded song is the program's own, so no file is passed; for any other song the text
    // goes to song.txt and the arguments become program, --song, path, --raw, --output, output.
    if (song.name != "embedded") {
        std::ofstream(songPath, std::ios::binary) << song.text;
        args.insert(args.begin() + 1, {"--song", songPath});
    }
    // These pointers point into the strings in args, which must outlive the spawn.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);  // the level line
    pid_t pid;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    rusage usage{};
    // Only a normal exit with status 0 counts; wait4 also fills in the child's own user and system
    // times.
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    struct stat info;
    // A missing or empty output is a failure, and it would also make the scaling below divide by
    // zero.
    if (stat(output.c_str(), &info) != 0 || info.st_size == 0)
        return -1;
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + 1e-6 * double(t.tv_usec); };
    // The child's time is scaled to the demo's length: a child that rendered twice the demo's
    // frames in 2 s reports 1 s.
    const double frames = double(info.st_size) / deviceFrameBytes;
    return (seconds(usage.ru_utime) + seconds(usage.ru_stime)) * double(demoBuffers) * bufferFrames / frames;
}

// The vector is taken by value, so sorting leaves the caller's order alone. The index is floor(p
// times size), capped at the last element: with 100 values, p 0.5 picks index 50 and p 1.0 picks
// the maximum.
double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

}  // namespace

int main(int argc, char** argv)
{
    int repeat = 3;
    std::string renderProgram = KU_RENDER;
    std::vector<Song> songs;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
        // --repeat needs a positive number after it; otherwise it falls through to the
        // unknown-or-incomplete option error. A lone "-" is taken as a file name.
        if (arg == "--repeat" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            repeat = std::atoi(argv[++i]);
        } else if (arg == "--render" && i + 1 < argc) {
            renderProgram = argv[++i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "mixer_compare: unknown or incomplete option %s (try --help)\n", arg.c_str());
            return 2;
        } else {
            std::ifstream file(arg, std::ios::binary);
            std::stringstream text;
            text << file.rdbuf();
            // The stream's state shows whether the open failed.
            if (!file) {
                std::fprintf(stderr, "mixer_compare: cannot read %s\n", arg.c_str());
                return 1;
            }
            // The name is the part after the last '/': with no slash, find_last_of gives npos and
            // npos + 1 wraps to 0, so the whole argument is used.
            songs.push_back({arg.substr(arg.find_last_of('/') + 1), text.str()});
        }
    }
    if (songs.empty()) {
        songs.push_back({"embedded", embeddedSong});
        // Golden songs that cannot be read are skipped without a message.
        for (const char* name : {"commands", "decay"}) {
            std::ifstream file(std::string(KU_SOURCE_DIR "/tests/synth/golden/") + name + ".txt");
            std::stringstream text;
            text << file.rdbuf();
            if (file)
                songs.push_back({std::string(name) + ".txt", text.str()});
        }
    }

    // One folder, made by mkdtemp, is reused for every render process; each render overwrites its
    // two files.
    char workTemplate[] = "/tmp/mixer_compare.XXXXXX";
    const char* work = mkdtemp(workTemplate);
    if (!work) {
        std::perror("mixer_compare: a folder for the renders");
        return 1;
    }
    std::printf("%-16s %10s %10s %7s %10s %7s   (CPU seconds for %d buffers, best of %d, alternating)\n", "song",
                "mixer", "plain", "ratio", "render", "ratio", demoBuffers, repeat);
    std::vector<uint8_t> fast, plain;
    // Only the first song's buffers are timed (s == 0 below), and the final per-buffer line
    // reports songs[0] under its name.
    std::vector<double> bufferTimes(demoBuffers, 1e9);
    int status = 0;
    for (size_t s = 0; s < songs.size() && status == 0; s++) {
        double bestFast = 1e9, bestPlain = 1e9, bestProcess = 1e9;
        // Within each round the mixer, the plain loop and the process run one after another, so a
        // slow stretch of the machine hits all three, and each keeps its best.
        for (int r = 0; r < repeat; r++) {
            bestFast = std::min(bestFast, render(songs[s], mixFrames, fast, s == 0 ? &bufferTimes : nullptr));
            bestPlain = std::min(bestPlain, render(songs[s], referenceMixFrames, plain, nullptr));
            // A single differing byte in any round stops all further songs.
            if (fast != plain) {
                std::fprintf(stderr, "mixer_compare: %s: the mixer's stream differs from the plain loop's\n",
                             songs[s].name.c_str());
                status = 1;
                break;
            }
            const double process = renderProcess(renderProgram, songs[s], work);
            if (process < 0) {
                std::fprintf(stderr, "mixer_compare: %s did not render %s\n", renderProgram.c_str(),
                             songs[s].name.c_str());
                status = 1;
                break;
            }
            bestProcess = std::min(bestProcess, process);
        }
        // The first ratio is above 1 when the mixer beats the plain loop; the second compares the
        // plain loop with the whole process.
        if (status == 0)
            std::printf("%-16s %10.3f %10.3f %7.2f %10.3f %7.2f\n", songs[s].name.c_str(), bestFast, bestPlain,
                        bestPlain / bestFast, bestProcess, bestPlain / bestProcess);
    }
    // The folder is cleaned up before a failing status is returned; rmdir removes only an empty
    // folder, so the two files go first.
    std::remove((std::string(work) + "/song.txt").c_str());
    std::remove((std::string(work) + "/render.raw").c_str());
    rmdir(work);
    if (status != 0)
        return status;
    // Reached only when every song passed.
    const double median = percentile(bufferTimes, 0.5);
    std::printf("%s per buffer (best of %d): median %.1f us, p99 %.1f us, max %.1f us = %.2f x median\n",
                songs[0].name.c_str(), repeat, 1e6 * median, 1e6 * percentile(bufferTimes, 0.99),
                1e6 * percentile(bufferTimes, 1.0), percentile(bufferTimes, 1.0) / median);
    return 0;
}
