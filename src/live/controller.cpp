// The live controller: the session core on its worker thread, the ring the device plays from, and the mailboxes to the main thread.
// SPDX-License-Identifier: MIT
#include "controller.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

constexpr int64_t ringFrames = controllerRingFrames;
constexpr int32_t sliceFrames = 8192;                   // silent mixing per slice: about 1 ms of work
constexpr auto idleWait = std::chrono::milliseconds(2);
// Events the worker keeps for the main thread between two snapshots, at most (row starts of a very
// fast song for about a second); older ones are dropped first, and the main thread then skips to
// the newest.
constexpr size_t mailboxEvents = 1 << 16;

// A text parsed on a thread of its own, so that the worker keeps the device fed meanwhile.
struct Parse {
    std::thread thread;
    std::atomic<bool> done{false};
    ParsedText* parsed = nullptr;
    ~Parse()
    {
        thread.join();
        freeParsedText(parsed);
    }
};

struct Command {
    enum Kind { text, jump, loop, mute } kind;
    std::shared_ptr<Parse> parse;  // a text's
    int32_t a = 0, b = 0;
    bool ready() const { return kind != text || parse->done.load(std::memory_order_acquire); }
};

}  // namespace

struct Controller {
    Session* session = nullptr;
    bool waitForWorker = false;
    std::thread worker;

    // Main thread <-> worker.
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Command> commands;
    bool stopping = false;
    PlayerSnapshot snapshot;
    std::vector<TimedEvent> told;  // events mixed since the last snapshot
    int64_t toldUpTo = 0;          // the stream's frames whose events are all in `told` or taken
    uint32_t nextCommand = 1;      // the session's number for the next command sent

    // Main thread: events taken and not heard yet, and what the heard ones made of the song.
    std::deque<TimedEvent> unheard;
    HeardSong heard;
    int64_t heardUpTo = 0;  // the stream's frame `heard` stands at

    // Worker -> callback: frames [read, written) of the ring are mixed and not yet played.
    std::vector<uint8_t> ring = std::vector<uint8_t>(size_t(ringFrames) * deviceFrameBytes);
    std::atomic<int64_t> written{0}, read{0};
    std::atomic<bool> quit{false};
    // The heard version's frame after each frame of the ring, written with it.
    int32_t ringFrame[ringFrames] = {};

    // Main thread -> callback.
    int recordFd = -1;  // set before the device opens; the callback's alone from then on
    std::atomic<bool> paused{false};
    std::atomic<int64_t> frameLimit{INT64_MAX};

    // Callback -> main thread.
    std::atomic<int64_t> framesPlayed{0};
    std::atomic<int32_t> peak{0};
    std::atomic<int64_t> clipped{0};
    std::atomic<int32_t> heardFrame{0};
    std::atomic<float> level{0.0f};
    std::atomic<int> recordError{0};
};

namespace {

// What the worker answers about the texts it was given: the last one's refusal, or what the parse
// reported, which the main thread turns into warnings (the worker keeps the device fed).
struct Answers {
    uint64_t count = 0;
    std::string refusal;
    std::shared_ptr<const std::vector<KeptReport>> reports;
};

void carryOut(Controller& c, Command& command, uint32_t& accepted, Answers& answers)
{
    Session& s = *c.session;
    switch (command.kind) {
    case Command::text: {
        const uint32_t v = offerVersion(s, std::exchange(command.parse->parsed, nullptr));
        answers.count++;
        answers.refusal = v ? "" : sessionRefusal(s);
        answers.reports = v ? std::make_shared<const std::vector<KeptReport>>(keepReports(s, v)) : nullptr;
        if (v)
            accepted = v;
        break;
    }
    case Command::jump:
        jumpTo(s, command.a);
        break;
    case Command::loop:
        setLoop(s, command.a, command.b);
        break;
    case Command::mute:
        setMuted(s, uint32_t(command.a));
        break;
    }
}

void run(Controller& c)
{
    Session& s = *c.session;
    std::vector<Command> taken;
    uint32_t accepted = sessionStatus(s).heardVersion;
    Answers answers;
    uint32_t recordVersion = 0;
    std::shared_ptr<const Synth> record;
    std::shared_ptr<const SongRowMap> rows;
    uint8_t buffer[deviceBufferBytes];
    SessionEvents events;
    std::vector<TimedEvent> told;
    HeardSong mixed;  // the song as mixed into the ring so far
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(c.mutex);
            if (c.stopping)
                break;
            // In the order given, up to a text still being parsed.
            const auto ready = std::find_if(c.commands.begin(), c.commands.end(), [](const Command& k) { return !k.ready(); });
            taken.assign(std::make_move_iterator(c.commands.begin()), std::make_move_iterator(ready));
            c.commands.erase(c.commands.begin(), ready);
        }
        for (Command& command : taken)
            carryOut(c, command, accepted, answers);
        taken.clear();

        bool busy = false;
        int64_t nanos = 0, buffers = 0, maxNanos = 0;
        // The ring first: what is heard never waits for what is prepared. A recording has no
        // deadline, so there a loop's start is made before more is mixed: a slow machine would
        // otherwise record the silence a device plays while the start is not ready.
        auto recordingWaits = [&] {
            const SessionStatus now = sessionStatus(s);
            return c.waitForWorker && (now.waiting || now.pending == PendingKind::loopStart);
        };
        while (c.written.load(std::memory_order_relaxed) - c.read.load(std::memory_order_acquire) <=
                   ringFrames - deviceBufferFrames &&
               !recordingWaits()) {
            const auto start = std::chrono::steady_clock::now();
            const int64_t at = c.written.load(std::memory_order_relaxed);
            // A very fast song may tell more events than a list holds: the buffer then takes more calls.
            for (int32_t done = 0; done < deviceBufferFrames;) {
                const int32_t n = mixSession(s, buffer + done * deviceFrameBytes, deviceBufferFrames - done, &events);
                for (int i = 0, k = 0; k < n; k++) {
                    for (; i < events.count && events.list[i].offset == k; i++) {
                        followEvent(mixed, events.list[i]);
                        told.push_back({events.list[i], at + done + k});
                    }
                    followFrames(mixed, 1);
                    c.ringFrame[(at + done + k) % ringFrames] = int32_t(std::min<int64_t>(mixed.frame, INT32_MAX));
                }
                done += n;
            }
            const int64_t took =
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
            nanos += took, buffers++, maxNanos = std::max(maxNanos, took);
            for (int i = 0; i < deviceBufferFrames; i++)
                std::memcpy(&c.ring[size_t((at + i) % ringFrames) * deviceFrameBytes], buffer + i * deviceFrameBytes,
                            deviceFrameBytes);
            c.written.store(at + deviceBufferFrames, std::memory_order_release);
            busy = true;
            // A recording's device takes each buffer as soon as it is mixed, so the ring may never
            // be full and the work below never come: a slice after each buffer keeps a jump or a
            // version from waiting for ever.
            if (c.waitForWorker && sessionStatus(s).pending != PendingKind::none)
                workSession(s, sliceFrames);
        }
        if (!busy)
            busy = workSession(s, sliceFrames);

        const SessionStatus status = sessionStatus(s);
        if (status.heardVersion != recordVersion) {
            // The view reads the song's tables from a copy of its own (the session may drop a version
            // at any time), without its samples: copying a big song's here would starve the device.
            auto copy = std::shared_ptr<Synth>(new Synth);
            SynthState& song = copy->state;
            song = versionRecord(s, status.heardVersion)->state;
            std::fill(std::begin(song.waveTables), std::end(song.waveTables), nullptr);
            std::fill(std::begin(song.instrumentSamples), std::end(song.instrumentSamples), nullptr);
            std::fill(std::begin(song.echoBuffers), std::end(song.echoBuffers), nullptr);
            record = copy;
            rows = std::make_shared<const SongRowMap>(*versionRowMap(s, status.heardVersion));
            recordVersion = status.heardVersion;
        }
        {
            std::unique_lock<std::mutex> lock(c.mutex);
            c.snapshot.status = status;
            c.snapshot.record = record;
            c.snapshot.rows = rows;
            c.snapshot.acceptedVersion = accepted;
            c.snapshot.answers = answers.count;
            c.snapshot.refusal = answers.refusal;
            c.snapshot.reports = answers.reports;
            c.told.insert(c.told.end(), told.begin(), told.end());
            c.toldUpTo = c.written.load(std::memory_order_relaxed);
            if (c.told.size() > mailboxEvents)
                c.told.erase(c.told.begin(), c.told.end() - mailboxEvents);
            c.snapshot.mixNanos += nanos;
            c.snapshot.mixBuffers += buffers;
            c.snapshot.mixMaxNanos = std::max(c.snapshot.mixMaxNanos, maxNanos);
            if (!busy && (c.commands.empty() || !c.commands.front().ready()) && !c.stopping)
                c.wake.wait_for(lock, idleWait);
        }
        told.clear();
    }
}

}  // namespace

Controller* startController(Session* session, bool waitForWorker)
{
    auto* c = new Controller;
    c->session = session;
    c->waitForWorker = waitForWorker;
    c->snapshot.status = sessionStatus(*session);
    c->nextCommand = c->snapshot.status.lastCommand + 1;
    c->worker = std::thread(run, std::ref(*c));
    return c;
}

void stopController(Controller* c)
{
    {
        std::lock_guard<std::mutex> lock(c->mutex);
        c->stopping = true;
    }
    c->quit.store(true);
    c->wake.notify_all();
    c->worker.join();
    freeSession(c->session);
    delete c;
}

static uint32_t send(Controller& c, Command command)
{
    uint32_t number = 0;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        c.commands.push_back(std::move(command));
        number = c.nextCommand++;
    }
    c.wake.notify_all();
    return number;
}

uint32_t submitText(Controller& c, const std::string& text)
{
    auto parse = std::make_shared<Parse>();
    parse->thread = std::thread([&c, parse = parse.get(), text] {
        parse->parsed = parseText(text.data(), text.size());
        parse->done.store(true, std::memory_order_release);
        c.wake.notify_all();
    });
    return send(c, Command{Command::text, std::move(parse)});
}

uint32_t requestJump(Controller& c, int32_t row)
{
    return send(c, Command{Command::jump, {}, row});
}

uint32_t requestLoop(Controller& c, int32_t first, int32_t end)
{
    return send(c, Command{Command::loop, {}, first, end});
}

uint32_t requestMute(Controller& c, uint32_t mask)
{
    return send(c, Command{Command::mute, {}, int32_t(mask)});
}

bool jumpHeard(const PlayerSnapshot& snap, uint32_t command)
{
    return snap.heard.landedCommand >= command ||
           (snap.status.appliedCommand >= command && snap.landingCommand < command);
}

void followEvent(HeardSong& song, const SessionEvent& e)
{
    song.version = e.version;
    song.frame = e.frame;
    song.row = e.row;
    song.silent = e.kind == SessionEventKind::waiting || e.kind == SessionEventKind::end;
    song.ended = e.kind == SessionEventKind::end;
    if (e.kind == SessionEventKind::jumpLanded)
        song.landedCommand = e.command;
}

void followFrames(HeardSong& song, int64_t frames)
{
    if (!song.silent)
        song.frame += frames;
}

void recordTo(Controller& c, int fd)
{
    c.recordFd = fd;
}

int recordingError(const Controller& c)
{
    return c.recordError.load(std::memory_order_relaxed);
}

void setPaused(Controller& c, bool paused)
{
    c.paused.store(paused);
}

bool paused(const Controller& c)
{
    return c.paused.load();
}

void setFrameLimit(Controller& c, int64_t frames)
{
    c.frameLimit.store(frames);
}

PlayerSnapshot takeSnapshot(Controller& c)
{
    PlayerSnapshot snap;
    int64_t toldUpTo = 0;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        snap = c.snapshot;
        c.snapshot.mixNanos = c.snapshot.mixBuffers = c.snapshot.mixMaxNanos = 0;
        c.unheard.insert(c.unheard.end(), c.told.begin(), c.told.end());
        c.told.clear();
        toldUpTo = c.toldUpTo;
    }
    snap.framesPlayed = c.framesPlayed.load(std::memory_order_relaxed);
    // The events the device has played since the last look, in order; the song heard goes no
    // further than the frames whose events are in (the device may be a buffer ahead of them).
    const int64_t known = std::min(snap.framesPlayed, toldUpTo);
    for (; !c.unheard.empty() && c.unheard.front().at < known; c.unheard.pop_front()) {
        const TimedEvent& t = c.unheard.front();
        followFrames(c.heard, t.at - c.heardUpTo);
        followEvent(c.heard, t.event);
        c.heardUpTo = t.at;
        if (t.event.kind != SessionEventKind::rowStart)
            snap.turns.push_back(t.event);
    }
    followFrames(c.heard, known - c.heardUpTo);
    c.heardUpTo = known;
    snap.heard = c.heard;
    for (const TimedEvent& t : c.unheard)
        if (t.event.kind == SessionEventKind::jumpLanded)
            snap.landingCommand = std::max(snap.landingCommand, t.event.command);
    snap.ringFrames = c.written.load(std::memory_order_acquire) - c.read.load(std::memory_order_acquire);
    snap.peak = c.peak.exchange(0, std::memory_order_relaxed);
    snap.clipped = c.clipped.load(std::memory_order_relaxed);
    return snap;
}

int32_t heardFrame(const Controller& c)
{
    return c.heardFrame.load(std::memory_order_relaxed);
}

const std::atomic<float>& heardLevel(const Controller& c)
{
    return c.level;
}

namespace {

// What the device plays next: the ring's frames, silence where there are none.
void fillFromRing(Controller& c, uint8_t* stream, int len)
{
    std::memset(stream, 0, size_t(len > 0 ? len : 0));
    const int64_t played = c.framesPlayed.load(std::memory_order_relaxed);
    const int64_t left = c.frameLimit.load(std::memory_order_relaxed) - played;
    int64_t frames = len > 0 ? len / deviceFrameBytes : 0;
    if (c.paused.load(std::memory_order_relaxed) || left <= 0)
        return;
    if (frames > left)
        frames = left;
    const int64_t at = c.read.load(std::memory_order_relaxed);
    int64_t ready = c.written.load(std::memory_order_acquire) - at;
    // A recording has no deadline: it waits for every frame rather than record a gap.
    while (c.waitForWorker && ready < frames && !c.quit.load(std::memory_order_relaxed)) {
        usleep(200);
        ready = c.written.load(std::memory_order_acquire) - at;
    }
    if (frames > ready)
        frames = ready;
    int32_t peak = 0;
    int64_t clipped = 0;
    for (int64_t i = 0; i < frames; i++) {
        std::memcpy(stream + i * deviceFrameBytes, &c.ring[size_t((at + i) % ringFrames) * deviceFrameBytes],
                    deviceFrameBytes);
        for (int k = 0; k < 2; k++) {
            int32_t v = int16_t(uint16_t(stream[i * 4 + 2 * k] << 8 | stream[i * 4 + 2 * k + 1]));
            v = v < 0 ? -v : v;
            peak = v > peak ? v : peak;
            clipped += v >= maxSampleMagnitude;
        }
    }
    if (frames > 0) {
        // Read before the ring's place is given back: the worker may write the next buffer there.
        c.heardFrame.store(c.ringFrame[(at + frames - 1) % ringFrames], std::memory_order_relaxed);
        // The buffer's peak, as the demo's meter measures what its device takes (the rest is silence).
        c.level.store(nextAudioLevel(c.level.load(std::memory_order_relaxed), peak), std::memory_order_relaxed);
    }
    c.read.store(at + frames, std::memory_order_release);
    c.framesPlayed.store(played + frames, std::memory_order_relaxed);
    for (int32_t seen = c.peak.load(std::memory_order_relaxed);
         peak > seen && !c.peak.compare_exchange_weak(seen, peak, std::memory_order_relaxed);) {
    }
    c.clipped.fetch_add(clipped, std::memory_order_relaxed);
}

// A recording has no deadline: a write that waits for the disk delays nothing heard.
void record(Controller& c, const uint8_t* stream, int len)
{
    for (ssize_t done = 0; done < len;) {
        const ssize_t n = write(c.recordFd, stream + done, size_t(len - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            c.recordError.store(n < 0 ? errno : EIO, std::memory_order_relaxed);
            c.recordFd = -1;
            return;
        }
        done += n;
    }
}

}  // namespace

void controllerCallback(void* userdata, uint8_t* stream, int len)
{
    Controller& c = *static_cast<Controller*>(userdata);
    fillFromRing(c, stream, len);
    if (c.recordFd >= 0 && len > 0)
        record(c, stream, len);
}
