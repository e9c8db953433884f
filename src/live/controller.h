// The live controller (the player's, the demo studio's): the session core on a worker thread of its own, the audio device fed from a ring, commands in, a snapshot out.
// SPDX-License-Identifier: MIT
//
// THREADS. The worker owns the Session: it mixes the next buffers into a ring ahead of the device
// (ringFrames, about 70 ms), and between them works on what is pending in slices of sliceFrames,
// so a command waits at most one slice. The device's callback only copies from the ring; on a real
// device it never waits (a ring run dry plays silence), the disk driver (a recording, with no
// deadline) waits for the worker so that every frame is recorded. The main thread sends commands and
// reads snapshots; a mutex guards those two mailboxes and is never taken by the callback.
#pragma once

#include "session.h"
#include "songlint.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct Controller;

// Frames the worker mixes ahead of the device: three buffers, about 70 ms.
constexpr int64_t controllerRingFrames = 3 * deviceBufferFrames;

// Where the song stands, from the session's events, as the device has played it.
struct HeardSong {
    uint32_t version = 0;        // the version heard, 0 before the first
    int64_t frame = 0;           // its frame after the last frame the device played
    int32_t row = 0;             // the row of the last frame played (its last row start told)
    bool silent = true;          // nothing heard yet, a loop waiting for its start, or the end
    bool ended = false;          // the song's end was heard (at `frame`)
    uint32_t landedCommand = 0;  // the last jump the device has played landing
};

// An event of the stream a device plays, with `at`, the frame of the stream (counted from its
// start) at which it is heard.
struct TimedEvent {
    SessionEvent event;
    int64_t at;
};
// `song` after an event heard, and after `frames` frames heard with no event among them.
void followEvent(HeardSong& song, const SessionEvent& event);
void followFrames(HeardSong& song, int64_t frames);

// What the main thread sees: the session's status, as of the last buffer mixed.
struct PlayerSnapshot {
    SessionStatus status{};
    std::shared_ptr<const Synth> record;  // the heard version's song (tracks, patterns, instruments' fields; no samples), read-only
    std::shared_ptr<const SongRowMap> rows;  // where its tracks stand at every row
    uint32_t acceptedVersion = 0;         // the newest text accepted
    uint64_t answers = 0;                 // submitted texts answered so far
    std::string refusal;                  // why the last text submitted was refused, "" when accepted
    std::shared_ptr<const std::vector<KeptReport>> reports;  // the parser's on the last text accepted, for its warnings
    int64_t framesPlayed = 0;             // frames the device has played
    int64_t ringFrames = 0;               // frames mixed and not yet played
    HeardSong heard;                      // what the device has played, as of framesPlayed
    std::vector<SessionEvent> turns;      // takeovers, jumps, returns, resumes, waits and the end heard
                                          // since the last snapshot, in order (row starts left out)
    uint32_t landingCommand = 0;          // the last jump the session landed that the device has not played yet
    int32_t peak = 0;                     // largest sample magnitude since the last snapshot
    int64_t clipped = 0;                  // samples at the clipping limit, in all
    int64_t mixNanos = 0, mixBuffers = 0, mixMaxNanos = 0;  // the worker's mixing since the last snapshot
};

// Starts the worker on a session whose first version is in place. `waitForWorker`: the device
// may wait for the worker (the disk driver).
Controller* startController(Session* session, bool waitForWorker);
// Stops the worker and frees the session.
void stopController(Controller* controller);

// Commands, carried out by the worker in the order given; each returns the session's number for
// it (the worker gives the session no commands of its own, so they follow from the last one given
// before the start).
uint32_t submitText(Controller& c, const std::string& text);
uint32_t requestJump(Controller& c, int32_t row);
uint32_t requestLoop(Controller& c, int32_t first, int32_t end);
uint32_t requestMute(Controller& c, uint32_t mask);
// Whether jump `command` is over for what is heard: the device has played it landing, or the
// session applied it without a landing still to play (cancelled, refused, overtaken).
bool jumpHeard(const PlayerSnapshot& snap, uint32_t command);

// A recording (a device without a deadline): from the device's start on, every byte the callback
// gives it is written to `fd` too, and nothing else is. Set before the device opens.
void recordTo(Controller& c, int fd);
// The errno of the recording's first failed write (it stops there), 0 while none failed.
int recordingError(const Controller& c);

void setPaused(Controller& c, bool paused);
bool paused(const Controller& c);
void setFrameLimit(Controller& c, int64_t frames);  // frames the device plays before silence

PlayerSnapshot takeSnapshot(Controller& c);

// What the pictures follow, as the demo's own callback gives them: the heard version's frame after
// the last frame the device took (it stands for the demo's sampleCounter; the session's events put
// it there), and the level meter over the buffers the device took. Written by the callback alone,
// read by any thread.
int32_t heardFrame(const Controller& c);
const std::atomic<float>& heardLevel(const Controller& c);

// The SDL audio callback; userdata is the Controller.
void controllerCallback(void* userdata, uint8_t* stream, int len);
