// The player's preparations: a song parsed into a record of its own and mixed silently up to a row, on a thread.
// SPDX-License-Identifier: MIT
#include "states.h"

#include <algorithm>

namespace {

// A follow state is made this many rows ahead of the playing row, so that the main thread can
// hand it over before the audio thread reaches that row (a row lasts 0.12 s at 125 bpm).
constexpr int32_t followLeadRows = 2;

std::atomic<int32_t> playingRow{0};

// Silently up to `frame`; false when cancelled on the way.
bool mixTo(Synth& s, int64_t frame, const std::atomic<bool>& cancelled)
{
    uint8_t scratch[deviceBufferBytes];
    for (int64_t at = s.sampleCounter.load(); at < frame; at = s.sampleCounter.load()) {
        if (cancelled.load(std::memory_order_relaxed))
            return false;
        mixFrames(s, scratch, int32_t(std::min<int64_t>(frame - at, deviceBufferFrames)));
    }
    return true;
}

// One state in a fresh record; nullptr with `error` set when the song is refused or the row is
// out of reach, or when cancelled.
std::unique_ptr<MusicState> prepare(Preparation& job, const StateRequest& request, std::string& error)
{
    auto state = std::make_unique<MusicState>();
    state->synth.reset(new Synth);  // default-initialised: the pool's pages are touched only as used
    Synth& s = *state->synth;
    initSynth(s, deviceRate);
    state->text.assign(job.text.begin(), job.text.end());
    state->text.push_back('\0');
    if (parseSong(s, state->text.data()) != 0) {
        error = s.songError;
        return nullptr;
    }
    SongEnd end;
    if (findSongEnd(s, end) && !end.loops && end.frames > 0)
        state->endFrame = end.frames;
    const int64_t rowLength = s.state.rowLength;
    int64_t row = request.row;
    for (;;) {
        if (row * rowLength > INT32_MAX) {
            error = "row " + std::to_string(row) + " is beyond the " + std::to_string(INT32_MAX / rowLength) +
                    " rows the frame counter reaches";
            return nullptr;
        }
        if (!mixTo(s, row * rowLength, job.cancelled))
            return nullptr;
        if (request.use != StateUse::follow)
            break;
        const int64_t wanted = int64_t(playingRow.load()) + followLeadRows;
        if (row >= wanted)
            break;
        row = wanted;
    }
    state->row = int32_t(row);
    state->song = job.song;
    return state;
}

void run(Preparation& job)
{
    for (const StateRequest& request : job.requests) {
        std::unique_ptr<MusicState> state = prepare(job, request, job.error);
        if (!state) {
            job.states.clear();
            break;
        }
        job.states.push_back(std::move(state));
    }
    job.done.store(true, std::memory_order_release);
}

}  // namespace

void setPlayingRow(int32_t row)
{
    playingRow.store(row);
}

std::unique_ptr<Preparation> startPreparation(const std::string& text, uint64_t song,
                                              const std::vector<StateRequest>& requests)
{
    auto job = std::make_unique<Preparation>();
    job->text = text;
    job->song = song;
    job->requests = requests;
    job->worker = std::thread(run, std::ref(*job));
    return job;
}

bool preparationDone(const Preparation& job)
{
    return job.done.load(std::memory_order_acquire);
}

void cancelPreparation(std::unique_ptr<Preparation>& job)
{
    if (!job)
        return;
    job->cancelled.store(true);
    job->worker.join();
    job.reset();
}

bool takeStates(Preparation& job, std::vector<std::unique_ptr<MusicState>>& states, std::string& error)
{
    static uint64_t serials = 0;
    job.worker.join();
    states = std::move(job.states);
    job.states.clear();
    if (states.size() != job.requests.size()) {
        states.clear();
        error = job.error;
        return false;
    }
    for (const auto& state : states)
        state->serial = ++serials;
    return true;
}
