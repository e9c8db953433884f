// A big song saved again and again while it plays: the device's short buffers (frames the ring did
// not have when the device asked) and the time from each save to its version being offered.
// Prints its figures; nothing here is asserted (the tests pin the sound, not the speed).
// usage: save_bench [SAMPLE_MIB [SAVES]]
// SPDX-License-Identifier: MIT
#include "controller.h"
#include "session.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Instruments whose samples take about `mib` MiB in all, played in a loop.
std::string bigSong(int mib)
{
    const int instruments = 8;
    const int64_t lengthEach = (int64_t(mib) << 18) / instruments;
    std::string text = "bpm:125\n";
    for (int n = 1; n <= instruments; n++)
        text += "i" + std::to_string(n) + ":" + (n % 2 ? "sini" : "saha") + ",400,200," +
                std::to_string(lengthEach - 8600) + ",8000,0\n";
    text += "p1:c3,00,00,00,e3,00,00,00\n";
    for (int n = 1; n <= instruments; n++)
        text += "t" + std::to_string(n) + ":p1,loop\n";
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "--help") {
        std::printf("usage: save_bench [SAMPLE_MIB [SAVES]]\n\nPlays a song of SAMPLE_MIB (55) MiB of "
                    "samples through the live controller with a stand-in device at the device's pace,\n"
                    "saves it SAVES (10) times, and prints the short buffers and each save's time to be offered.\n");
        return 0;
    }
    const int mib = argc > 1 ? std::atoi(argv[1]) : 55;
    const int saves = argc > 2 ? std::atoi(argv[2]) : 10;
    const std::string song = bigSong(mib);
    Session* session = newSession();
    submitVersion(*session, song.data(), song.size());
    Controller* c = startController(session, false);

    // The device: a buffer every 1024 / 44100 s, counted short when the ring lacked frames.
    bool stop = false;
    int64_t buffers = 0, shortBuffers = 0;
    std::thread device([&] {
        uint8_t stream[deviceBufferBytes];
        auto next = std::chrono::steady_clock::now();
        int64_t before = takeSnapshot(*c).framesPlayed;
        bool started = false;  // counted from the first whole buffer: the ring fills first
        while (!stop) {
            next += std::chrono::microseconds(int64_t(1e6 * deviceBufferFrames / deviceRate));
            std::this_thread::sleep_until(next);
            controllerCallback(c, stream, deviceBufferBytes);
            const int64_t played = takeSnapshot(*c).framesPlayed;
            started |= played - before == deviceBufferFrames;
            buffers += started;
            shortBuffers += started && played - before < deviceBufferFrames;
            before = played;
        }
    });
    double worstMs = 0, sumMs = 0;
    for (int k = 0; k < saves; k++) {
        const std::string text = song + "# save " + std::to_string(k) + "\n";
        const uint64_t answered = takeSnapshot(*c).answers;
        const auto start = std::chrono::steady_clock::now();
        submitText(*c, text);
        while (takeSnapshot(*c).answers == answered)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        worstMs = std::max(worstMs, ms), sumMs += ms;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    stop = true;
    device.join();
    stopController(c);
    std::printf("%d MiB of samples, %d saves: %lld of %lld buffers short; a save offered after %.0f ms on average, "
                "%.0f ms at worst\n",
                mib, saves, (long long)shortBuffers, (long long)buffers, sumMs / saves, worstMs);
    return 0;
}
