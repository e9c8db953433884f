// Music states for the player: mixed silently up to a row in a helper process, handed over whole.
// SPDX-License-Identifier: MIT
//
// The synthesizer has one global record, which the audio thread owns while it plays. A state at
// another row or of another song is therefore made in a forked helper process (a copy of this one),
// which parses the song, mixes silently up to the row and writes the record, with the memory it
// points at, into a file in memory. The main thread relocates the pointers into a MusicState of
// its own; the audio thread then only copies records and echo lines, and never allocates.
#pragma once

#include "synth.h"

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

struct MusicState {
    SynthState record;          // its pointers point into `memory`; the wave tables are left out
    std::vector<float> memory;  // instrument samples, then echo lines
    int32_t counter = 0;        // frames mixed to reach it: `row` rows
    int32_t row = 0;
    uint64_t song = 0;          // which version of the song text it belongs to
    uint64_t serial = 0;        // unique per state, for the audio thread's reports
};

// What a helper is asked for. A `follow` state is for a song saved while playing: its row is the
// playing row plus a lead when it is done, so that it is ready before the audio thread gets there.
enum class StateUse { jump, loopStart, follow };

struct StateRequest {
    int32_t row;
    StateUse use;
};

struct Preparation {
    pid_t pid = -1;
    int fd = -1;      // the pipe whose end says the helper is done
    int memory = -1;  // the file in memory the helper writes its states into
    uint64_t song = 0;
    std::vector<StateRequest> requests;
    std::vector<uint8_t> received;
};

// The row the audio thread is playing, as helpers see it (shared with them, set by the main thread).
void setPlayingRow(int32_t row);

// Starts a helper for these states (rows ascending) of a song text; false with `error` set when
// no process could be made.
bool startPreparation(Preparation& job, const std::string& text, uint64_t song,
                      const std::vector<StateRequest>& requests, std::string& error);
// Reads what the helper has sent so far without waiting; true once it has finished.
bool pollPreparation(Preparation& job);
// Waits for the helper to finish.
void waitPreparation(Preparation& job);
// Ends a helper whose work is no longer wanted.
void cancelPreparation(Preparation& job);
// The states of a finished helper, in the order asked for; false with `error` set when the song
// was refused (the parser's message, "line 7: ...") or the helper failed.
bool takeStates(Preparation& job, std::vector<std::unique_ptr<MusicState>>& states, std::string& error);
