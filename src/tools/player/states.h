// Music states for the player: a song parsed into a record of its own and mixed silently up to a row, on a thread.
// SPDX-License-Identifier: MIT
//
// A state at another row or of another song is made by a preparation: a thread that parses the
// song into a fresh record and mixes it silently up to the row while the audio thread plays its
// own record. The finished state is handed to the audio thread whole: from then on its record is
// the one being played.
#pragma once

#include "synth.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

struct MusicState {
    std::unique_ptr<Synth> synth;  // mixed silently up to `row`
    std::vector<char> text;        // the text its record was parsed from
    int32_t row = 0;
    int64_t endFrame = -1;         // where the song ends by itself (findSongEnd); -1: it loops, or ends out of reach
    uint64_t song = 0;             // which version of the song text it belongs to
    uint64_t serial = 0;           // unique per state, for the audio thread's reports
};

// What a preparation is asked for. A `follow` state is for a song saved while playing: its row is
// the playing row plus a lead when it is done, so that it is ready before the audio thread gets there.
enum class StateUse { jump, loopStart, follow };

struct StateRequest {
    int32_t row;
    StateUse use;
};

struct Preparation {
    std::thread worker;
    std::atomic<bool> done{false};       // set by the worker when `states` or `error` is complete
    std::atomic<bool> cancelled{false};  // set by the main thread: stop as soon as possible
    std::string text;
    uint64_t song = 0;
    std::vector<StateRequest> requests;
    std::vector<std::unique_ptr<MusicState>> states;
    std::string error;
};

// The row the audio thread is playing, as follow states see it (set by the main thread).
void setPlayingRow(int32_t row);

// Starts a preparation of these states of a song text, each in its own record.
std::unique_ptr<Preparation> startPreparation(const std::string& text, uint64_t song,
                                              const std::vector<StateRequest>& requests);
// True once the preparation has finished (without waiting).
bool preparationDone(const Preparation& job);
// Ends a preparation whose work is no longer wanted, and forgets it.
void cancelPreparation(std::unique_ptr<Preparation>& job);
// The states of a preparation, in the order asked for, waiting for it to finish; false with
// `error` set when the song was refused (the parser's message, "line 7: ...") or a row lies
// beyond the frame counter's reach.
bool takeStates(Preparation& job, std::vector<std::unique_ptr<MusicState>>& states, std::string& error);
