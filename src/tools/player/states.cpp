// The player's helper processes: a song parsed and mixed silently up to a row, sent back as a state.
// SPDX-License-Identifier: MIT
#include "states.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A follow state is made this many rows ahead of the playing row, so that the main thread can
// hand it over before the audio thread reaches that row (a row lasts 0.12 s at 125 bpm).
constexpr int32_t followLeadRows = 2;

enum : int32_t { stateTag = 1, refusedTag = 2 };

// One page shared with every helper, made before the first fork.
std::atomic<int32_t>* sharedPlayingRow()
{
    static std::atomic<int32_t>* row = [] {
        void* page = mmap(nullptr, sizeof(std::atomic<int32_t>), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) {
            static std::atomic<int32_t> unshared{0};  // a helper then leads from the row it started at
            return &unshared;
        }
        return new (page) std::atomic<int32_t>(0);
    }();
    return row;
}

bool writeAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n, size -= size_t(n);
    }
    return true;
}

// In the helper: a fresh engine as at process start (the noise table follows rand() from its
// unseeded start), with the song parsed from its own copy of the text.
bool startSong(const std::string& text, std::vector<char>& copy)
{
    initSynth(deviceRate);
    copy.assign(text.begin(), text.end());
    copy.push_back('\0');
    return parseSong(copy.data()) == 0;
}

void mixTo(int64_t frame)
{
    static uint8_t scratch[deviceBufferBytes];
    for (int64_t at = synth.sampleCounter.load(); at < frame; at = synth.sampleCounter.load())
        mixFrames(scratch, int32_t(std::min<int64_t>(frame - at, deviceBufferFrames)));
}

bool sendState(int fd)
{
    const int32_t head[2] = {stateTag, synth.sampleCounter.load()};
    if (!writeAll(fd, head, sizeof head) || !writeAll(fd, &synth.state, sizeof synth.state))
        return false;
    for (int j = 0; j < channelSlots; j++)
        if (synth.state.instrumentSamples[j] &&
            !writeAll(fd, synth.state.instrumentSamples[j], sizeof(float) * size_t(synth.state.instrumentLengths[j])))
            return false;
    for (int j = 0; j < channelSlots; j++)
        if (synth.state.echoBuffers[j] && !writeAll(fd, synth.state.echoBuffers[j], sizeof(float) * size_t(synth.state.echoLength)))
            return false;
    return true;
}

int refuse(int fd, const char* message)
{
    const int32_t tag = refusedTag;
    char text[sizeof synth.songError] = {};
    std::snprintf(text, sizeof text, "%s", message);
    writeAll(fd, &tag, sizeof tag);
    writeAll(fd, text, sizeof text);
    return 1;
}

int runHelper(int fd, const std::string& text, const std::vector<StateRequest>& requests)
{
    std::vector<char> copy;
    if (!startSong(text, copy))
        return refuse(fd, synth.songError);
    for (const StateRequest& request : requests) {
        const int64_t rowLength = synth.state.rowLength;
        int64_t row = request.row;
        if (int64_t(synth.sampleCounter.load()) > row * rowLength && !startSong(text, copy))
            return refuse(fd, synth.songError);
        for (;;) {
            if (row * rowLength > INT32_MAX) {
                char message[sizeof synth.songError];
                std::snprintf(message, sizeof message, "row %lld is beyond the %lld rows the frame counter reaches",
                              static_cast<long long>(row), static_cast<long long>(INT32_MAX / rowLength));
                return refuse(fd, message);
            }
            mixTo(row * rowLength);
            if (request.use != StateUse::follow)
                break;
            const int64_t wanted = int64_t(sharedPlayingRow()->load()) + followLeadRows;
            if (row >= wanted)
                break;
            row = wanted;
        }
        if (!sendState(fd))
            return 1;
    }
    return 0;
}

bool readExactly(const std::vector<uint8_t>& data, size_t& at, void* out, size_t size)
{
    if (data.size() - at < size)
        return false;
    std::memcpy(out, data.data() + at, size);
    at += size;
    return true;
}

}  // namespace

void setPlayingRow(int32_t row)
{
    sharedPlayingRow()->store(row);
}

bool startPreparation(Preparation& job, const std::string& text, uint64_t song,
                      const std::vector<StateRequest>& requests, std::string& error)
{
    sharedPlayingRow();
    // The states go into a file in memory, which takes megabytes without waiting for a reader;
    // the pipe only tells, by its end, that the helper has finished.
    const int memory = memfd_create("kusolvanta-play-state", MFD_CLOEXEC);
    int fds[2];
    if (memory < 0 || pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("cannot prepare the song: ") + std::strerror(errno);
        if (memory >= 0)
            close(memory);
        return false;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        error = std::string("cannot start a helper process: ") + std::strerror(errno);
        close(memory), close(fds[0]), close(fds[1]);
        return false;
    }
    if (pid == 0) {
        // Only the engine and write() from here on: the parent's other threads are not copied.
        signal(SIGINT, SIG_IGN);  // Ctrl+C is the player's to handle; the helper ends with its pipe
        _exit(runHelper(memory, text, requests));
    }
    close(fds[1]);
    job.pid = pid;
    job.fd = fds[0];
    job.memory = memory;
    job.song = song;
    job.requests = requests;
    job.received.clear();
    return true;
}

bool pollPreparation(Preparation& job)
{
    if (job.fd < 0)
        return true;
    char byte;
    const ssize_t n = read(job.fd, &byte, 1);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return false;
    close(job.fd);  // the helper has ended: its end of the pipe is closed
    job.fd = -1;
    waitpid(job.pid, nullptr, 0);
    job.pid = -1;
    struct stat st;
    if (fstat(job.memory, &st) == 0 && st.st_size > 0) {
        job.received.resize(size_t(st.st_size));
        size_t at = 0;
        while (at < job.received.size()) {
            const ssize_t got = pread(job.memory, job.received.data() + at, job.received.size() - at, off_t(at));
            if (got <= 0)
                break;
            at += size_t(got);
        }
        job.received.resize(at);
    }
    close(job.memory);
    job.memory = -1;
    return true;
}

void waitPreparation(Preparation& job)
{
    while (!pollPreparation(job))
        usleep(2000);
}

void cancelPreparation(Preparation& job)
{
    if (job.pid > 0) {
        kill(job.pid, SIGKILL);
        waitpid(job.pid, nullptr, 0);
    }
    if (job.fd >= 0)
        close(job.fd);
    if (job.memory >= 0)
        close(job.memory);
    job = Preparation();
}

bool takeStates(Preparation& job, std::vector<std::unique_ptr<MusicState>>& states, std::string& error)
{
    static uint64_t serials = 0;
    states.clear();
    size_t at = 0;
    for (size_t k = 0; k < job.requests.size(); k++) {
        int32_t tag = 0;
        if (!readExactly(job.received, at, &tag, sizeof tag))
            break;
        if (tag == refusedTag) {
            char message[sizeof synth.songError] = {};
            readExactly(job.received, at, message, sizeof message);
            message[sizeof message - 1] = '\0';
            error = message;
            states.clear();
            return false;
        }
        auto state = std::make_unique<MusicState>();
        if (tag != stateTag || !readExactly(job.received, at, &state->counter, sizeof state->counter) ||
            !readExactly(job.received, at, &state->record, sizeof state->record))
            break;
        SynthState& r = state->record;
        size_t floats = 0;
        for (int j = 0; j < channelSlots; j++)
            floats += (r.instrumentSamples[j] ? size_t(r.instrumentLengths[j]) : 0) +
                      (r.echoBuffers[j] ? size_t(r.echoLength) : 0);
        if (job.received.size() - at < floats * sizeof(float))
            break;
        state->memory.resize(floats);
        // The same order as sendState: every instrument, then every echo line.
        float* p = state->memory.data();
        for (int j = 0; j < channelSlots; j++)
            if (r.instrumentSamples[j]) {
                const size_t n = size_t(r.instrumentLengths[j]);
                readExactly(job.received, at, p, n * sizeof(float));
                r.instrumentSamples[j] = p, p += n;
            }
        for (int j = 0; j < channelSlots; j++)
            if (r.echoBuffers[j]) {
                readExactly(job.received, at, p, size_t(r.echoLength) * sizeof(float));
                r.echoBuffers[j] = p, p += r.echoLength;
            }
        for (float*& table : r.waveTables)
            table = nullptr;  // used only while instruments are rendered
        state->row = r.rowLength > 0 ? state->counter / r.rowLength : 0;
        state->song = job.song;
        state->serial = ++serials;
        states.push_back(std::move(state));
    }
    if (states.size() != job.requests.size()) {
        states.clear();
        error = "the helper process that prepares the song ended early";
        return false;
    }
    return true;
}
