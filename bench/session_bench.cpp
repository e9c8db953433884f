// The session core's timings: a cold start at row 1088, jumps once states are kept, their memory, and a long song without a loop.
// Prints its figures; nothing here is asserted (the tests pin the sound, not the speed).
// SPDX-License-Identifier: MIT
#include "session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <time.h>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// This thread's processor time in ms: on a busy machine the wall time also counts the waits for a core.
double cpuMs()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

constexpr int32_t slice = 8192;  // the player's slice

// Works until the pending jump has landed; the milliseconds it took.
double land(Session& s)
{
    const auto start = Clock::now();
    while (sessionStatus(s).pending != PendingKind::none)
        workSession(s, slice);
    return msSince(start);
}

// Plays `s` with the worker's rhythm (a buffer heard, a slice of work) until `version` is heard;
// the processor time of the work and the buffers heard meanwhile.
double untilHeard(Session& s, uint32_t version, int& buffers)
{
    std::vector<uint8_t> buffer(deviceBufferBytes);
    const double cpu = cpuMs();
    buffers = 0;
    while (sessionStatus(s).heardVersion != version && buffers < 100000) {
        mixSession(s, buffer.data(), deviceBufferFrames);
        workSession(s, slice);
        buffers++;
    }
    return cpuMs() - cpu;
}

// The embedded song playing at `row` with its states kept (with `loop`, rows row-4 to row+11
// looping), then `edit` made to its text; prints the processor time until the edit is heard.
void editAt(const std::string& song, int32_t row, const char* what,
            std::string (*edit)(const Session&, const std::string&, int32_t), bool loop = false)
{
    Session* s = newSession();
    submitVersion(*s, song.data(), song.size());
    while (workSession(*s, slice)) {
    }
    jumpTo(*s, row);
    land(*s);
    if (loop) {
        setLoop(*s, row - 4, row + 12);
        while (workSession(*s, slice)) {
        }
    }
    const std::string text = edit(*s, song, row);
    const uint32_t v = submitVersion(*s, text.data(), text.size());
    int buffers = 0;
    const double cpu = untilHeard(*s, v, buffers);
    std::printf("%s at row %d%s: heard after %.1f ms of processor time, %d buffers\n", what, row,
                loop ? " in a loop" : "", cpu, buffers);
    freeSession(s);
}

// The note channel 1 plays at the row changed: an edit of a pattern that channel 1 alone plays
// and that was played before (its first difference is far behind the playhead).
std::string patternAtPlayhead(const Session& s, const std::string& song, int32_t)
{
    const SessionStatus st = sessionStatus(s);
    const Synth* r = versionRecord(s, st.heardVersion);
    const int32_t pattern = r->state.tracks[1][st.trackPos[1]];
    for (int k = st.patternPos[1] + 1; k < patternSlots && r->state.patterns[pattern][k] != endMarker; k++)
        if (r->state.patterns[pattern][k] > 0) {
            const TextPlace p = slotPlace(s, st.heardVersion, pattern, k);
            std::string text = song;
            const bool e3 = song.compare(size_t(p.offset), size_t(p.length), "e3") == 0;
            text.replace(size_t(p.offset), size_t(p.length), e3 ? "f3" : "e3");
            return text;
        }
    return song;
}

// Instrument 3 (channel 3, which has sounded) made longer.
std::string instrumentOfChannel3(const Session&, const std::string& song, int32_t)
{
    std::string text = song;
    const std::string from = "i3:kohina,2,10,1,5100", to = "i3:kohina,2,10,1,5200";
    text.replace(text.find(from), from.size(), to);
    return text;
}

// A song of 99 rows played 99 times at bpm 5 (3 s a row), with no loop: about 8 hours long.
std::string longSong()
{
    std::string text = "bpm:5\ni1:sini,2,5,1,2000,0,0\np1:c3";
    for (int i = 1; i < 99; i++)
        text += ",00";
    text += "\nt1:p1";
    for (int i = 1; i < 99; i++)
        text += ",p1";
    return text + "\n";
}

}  // namespace

int main()
{
    const std::string song = embeddedSong;

    // A cold start: parse, then the state at row 1088 from row 0.
    {
        const auto start = Clock::now();
        const double cpu = cpuMs();
        Session* s = newSession();
        submitVersion(*s, song.data(), song.size());
        const double parsed = msSince(start);
        jumpTo(*s, 1088);
        land(*s);
        std::printf("cold start at row 1088: ready in %.1f ms (%.1f ms of processor time; parse %.1f ms)\n",
                    msSince(start), cpuMs() - cpu, parsed);
        freeSession(s);
    }

    // Kept states, then jumps anywhere in the song's first pass.
    {
        Session* s = newSession();
        submitVersion(*s, song.data(), song.size());
        const auto start = Clock::now();
        while (workSession(*s, slice)) {
        }
        const SessionStatus st = sessionStatus(*s);
        std::printf("kept states: %d every %d rows up to row %d, %.1f MiB (bound %lld MiB), made in %.0f ms\n",
                    st.keptStates, st.keptEveryRows, st.keptUpToRow, double(st.keptBytes) / (1 << 20),
                    static_cast<long long>(SessionLimits{}.keptBytes >> 20), msSince(start));
        std::mt19937 random(7);
        std::vector<double> times, cpuTimes;
        for (int i = 0; i < 100; i++) {
            jumpTo(*s, int32_t(random() % 1297));
            const double cpu = cpuMs();
            times.push_back(land(*s));
            cpuTimes.push_back(cpuMs() - cpu);
        }
        std::sort(times.begin(), times.end());
        std::sort(cpuTimes.begin(), cpuTimes.end());
        std::printf("jump anywhere once kept (100 random rows): median %.2f ms, worst %.2f ms "
                    "(processor time: median %.2f ms, worst %.2f ms)\n",
                    times[times.size() / 2], times.back(), cpuTimes[cpuTimes.size() / 2], cpuTimes.back());
        freeSession(s);
    }

    // The same bound the browser uses.
    {
        SessionLimits page;
        page.keptBytes = int64_t(32) << 20;
        Session* s = newSession(page);
        submitVersion(*s, song.data(), song.size());
        while (workSession(*s, slice)) {
        }
        const SessionStatus st = sessionStatus(*s);
        std::printf("with a 32 MiB bound: %d states every %d rows, %.1f MiB\n", st.keptStates, st.keptEveryRows,
                    double(st.keptBytes) / (1 << 20));
        freeSession(s);
    }

    // Edits at the playhead, from the keep states of a song already playing.
    editAt(song, 900, "edit of channel 1's pattern at the playhead", patternAtPlayhead);
    editAt(song, 900, "edit of instrument 3 (channel 3)", instrumentOfChannel3);
    editAt(song, 900, "edit of channel 1's pattern at the playhead", patternAtPlayhead, true);
    editAt(song, 900, "edit of instrument 3 (channel 3)", instrumentOfChannel3, true);

    // A long song without a loop: its first sound, and how long a slice and the end take.
    {
        const std::string text = longSong();
        const auto start = Clock::now();
        Session* s = newSession();
        submitVersion(*s, text.data(), text.size());
        std::vector<uint8_t> buffer(deviceBufferBytes);
        mixSession(*s, buffer.data(), deviceBufferFrames);
        std::printf("%zu-byte song without a loop (bpm 5, 99 rows x 99): first buffer after %.1f ms\n", text.size(),
                    msSince(start));
        double worst = 0;
        for (int i = 0; i < 200; i++) {
            const auto at = Clock::now();
            workSession(*s, slice);
            worst = std::max(worst, msSince(at));
        }
        std::printf("  slices of %d frames: worst %.2f ms\n", slice, worst);
        const auto quitting = Clock::now();
        freeSession(s);
        std::printf("  quit (session freed) in %.2f ms\n", msSince(quitting));
    }
    return 0;
}
