// kusolvanta-play: plays a song through the audio device from any row, loops, reloads it when saved.
// SPDX-License-Identifier: MIT
#include "cli.h"
#include "options.h"
#include "playback.h"
#include "screen.h"
#include "songlint.h"
#include "states.h"
#include "tracklist.h"

#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "audio_request.h"
#include "quiet_alsa.h"
#include "stop_signal.h"

namespace {

constexpr int statePollMilliseconds = 10;
// How long a saved file must keep still before it is read: editors that write a file in parts
// (or write a copy and rename it) are done well within this.
constexpr std::chrono::milliseconds saveSettleTime{250};
constexpr int screenMilliseconds = 50;

// The whole file, or false with `error` saying why (see readSongFile).
bool readText(const std::string& path, std::string& text, std::string& error)
{
    char reason[160];
    int64_t length = 0;
    char* content = readSongFile(path.c_str(), &length, reason, sizeof reason);
    if (!content) {
        error = reason;
        return false;
    }
    text.assign(content, size_t(length));
    std::free(content);
    return true;
}

struct FileStamp {
    long long size = -1, seconds = 0, nanos = 0, inode = 0;
    bool operator==(const FileStamp& o) const
    {
        return size == o.size && seconds == o.seconds && nanos == o.nanos && inode == o.inode;
    }
};

FileStamp stampOf(const std::string& path)
{
    FileStamp stamp;
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        stamp = {st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, static_cast<long long>(st.st_ino)};
    return stamp;
}

// The main thread's side: which states exist, what is being prepared, what the user asked for.
struct Player {
    Options options;
    std::string text;          // the latest song text that parsed
    uint64_t version = 1;
    std::vector<std::unique_ptr<MusicState>> states;  // every state handed over and not yet retired
    std::unique_ptr<Preparation> jumpJob, loopJob, reloadJob;
    int32_t jumpTarget = -1;
    std::string reloadText;
    bool reloadWanted = false;
    bool refollow = false;      // the follow state came too late: make it again for the same song
    uint64_t followSerial = 0;  // the follow state handed over and not yet taken or refused
    int32_t loopStart = -1, loopEnd = -1;
    int32_t loopStateRow = -1;  // the loop start last handed over, and its song
    uint64_t loopStateSong = 0;
    uint32_t muted = 0, solo = 0;
    FileStamp stamp;      // of the text last read
    FileStamp seenStamp;  // of the file as last seen, since seenSince
    std::chrono::steady_clock::time_point seenSince;
    bool goneSaid = false;  // the watched file is missing, and the screen has said so
    std::vector<std::string> messages;
    bool ui = false;

    // The song's likely mistakes, which it plays nonetheless.
    void sayWarnings(const std::string& song)
    {
        for (const SongWarning& warning : lintSong(song))
            say(formatSongWarning(options.songPath, warning));
    }

    void say(const std::string& message)
    {
        messages.push_back(message);
        if (messages.size() > 200)
            messages.erase(messages.begin());
        if (!ui)
            std::fprintf(stderr, "kusolvanta-play: %s\n", message.c_str());
    }

    MusicState* own(std::unique_ptr<MusicState> state)
    {
        states.push_back(std::move(state));
        return states.back().get();
    }

    void release(MusicState* state)
    {
        states.erase(std::remove_if(states.begin(), states.end(),
                                    [state](const std::unique_ptr<MusicState>& s) { return s.get() == state; }),
                     states.end());
    }

    const MusicState* live() const
    {
        const uint64_t serial = playback.liveSerial.load(std::memory_order_acquire);
        for (const auto& s : states)
            if (s->serial == serial)
                return s.get();
        return nullptr;
    }

    int32_t playingRow() const
    {
        const int32_t rowLength = playback.rowLength.load(std::memory_order_relaxed);
        return rowLength > 0 ? playback.counter.load(std::memory_order_relaxed) / rowLength : 0;
    }

    void applyMute()
    {
        playback.muted.store(silencedTracks(muted, solo), std::memory_order_relaxed);
    }

    void jumpTo(int32_t row)
    {
        cancelPreparation(jumpJob);
        jumpTarget = row < 0 ? 0 : row;
        jumpJob = startPreparation(text, version, {{jumpTarget, StateUse::jump}});
    }

    void setLoop(int32_t first, int32_t end)
    {
        loopStart = first;
        loopEnd = end;
        playback.loopEnd.store(first >= 0 ? end : -1, std::memory_order_relaxed);
    }

    void requestReload()
    {
        std::string fresh, error;
        if (!readText(options.songPath, fresh, error)) {
            say("cannot read " + options.songPath + ": " + error + "; the song as it was keeps playing");
            return;
        }
        reloadText = fresh;
        reloadWanted = true;
        refollow = false;
    }

    void handOverLoopStart(std::unique_ptr<MusicState> state)
    {
        loopStateRow = state->row;
        loopStateSong = state->song;
        if (MusicState* old = playback.loopStart.exchange(own(std::move(state)), std::memory_order_acq_rel))
            release(old);
    }

    void handOverJump(std::unique_ptr<MusicState> state)
    {
        if (MusicState* old = playback.jump.exchange(own(std::move(state)), std::memory_order_acq_rel))
            release(old);
    }

    // Everything the main thread does between two looks at the keys.
    void step()
    {
        while (MusicState* retired = takeRetired())
            release(retired);
        setPlayingRow(playingRow());
        finishJobs();
        const MusicState* now = live();
        const uint64_t liveSong = now ? now->song : 0;

        if (followSerial && playback.refusedFollow.load(std::memory_order_acquire) == followSerial) {
            followSerial = 0;
            if (liveSong != version) {  // made again from where the position is now
                reloadText = text;
                reloadWanted = true;
                refollow = true;
            }
        }
        if (followSerial && now && now->serial == followSerial) {
            followSerial = 0;
            say("reloaded " + options.songPath + "; it took over at row " + std::to_string(now->row));
        }
        if (options.watch) {
            // An editor may write a file in several steps: it is read once it has kept still a
            // while, and read again when it changed meanwhile.
            const FileStamp current = stampOf(options.songPath);
            const auto seenAt = std::chrono::steady_clock::now();
            if (current.size >= 0)
                goneSaid = false;
            if (!(current == seenStamp)) {
                seenStamp = current;
                seenSince = seenAt;
            } else if (current.size < 0 && !goneSaid && seenAt - seenSince >= saveSettleTime) {
                goneSaid = true;
                say(options.songPath + " is gone (deleted or moved away); the version read last keeps playing");
            } else if (!(current == stamp) && current.size >= 0 && seenAt - seenSince >= saveSettleTime) {
                stamp = current;
                requestReload();
                if (!(stampOf(options.songPath) == current)) {  // it changed while being read: read it again once still
                    reloadWanted = false;
                    stamp = FileStamp();
                }
            }
        }
        if (reloadWanted && !reloadJob && !followSerial && !playback.follow.load()) {
            reloadWanted = false;
            const uint64_t song = refollow ? version : version + 1;
            refollow = false;
            reloadJob = startPreparation(reloadText, song, {{playingRow(), StateUse::follow}});
        }
        if (loopStart >= 0 && !loopJob && liveSong == version &&
            (loopStateRow != loopStart || loopStateSong != version))
            loopJob = startPreparation(text, version, {{loopStart, StateUse::loopStart}});
    }

    void finishJobs()
    {
        std::vector<std::unique_ptr<MusicState>> made;
        std::string error;
        if (jumpJob && preparationDone(*jumpJob)) {
            if (takeStates(*jumpJob, made, error) && made[0]->song == version)
                handOverJump(std::move(made[0]));
            else if (!error.empty())
                say(error);
            jumpJob.reset();
            jumpTarget = -1;
        }
        if (loopJob && preparationDone(*loopJob)) {
            if (takeStates(*loopJob, made, error) && made[0]->row == loopStart && made[0]->song == version)
                handOverLoopStart(std::move(made[0]));
            else if (!error.empty())
                say(error);
            loopJob.reset();
        }
        if (reloadJob && preparationDone(*reloadJob)) {
            // A follow state made again for the same text has had its warnings said already. What
            // was said about an older text is stale: the new text's messages replace it.
            const uint64_t song = reloadJob->song;
            const bool newText = song != version;
            auto sayNewText = [&] {
                messages.clear();
                messageScroll = 0;
                sayWarnings(reloadText);
            };
            if (takeStates(*reloadJob, made, error)) {
                text = reloadText;
                version = song;
                followSerial = made[0]->serial;
                // Handed over first: it is made only a little ahead of the playing row.
                playback.follow.store(own(std::move(made[0])), std::memory_order_release);
                if (newText)
                    sayNewText();
            } else {
                sayNewText();
                say(options.songPath + ": " + error + refusalHint(lintSong(reloadText), error) +
                    "; the song as it was keeps playing");
            }
            reloadJob.reset();
        }
    }

    // A number being typed after m, s or g; Enter applies it, Esc forgets it.
    enum class Asking { nothing, mute, solo, bar };
    Asking asking = Asking::nothing;
    std::string typed;
    bool tracker = false;
    int messageScroll = 0;

    int playedTracks() const
    {
        const MusicState* now = live();
        return now ? playedChannels(*now->synth) - 1 : 0;
    }

    std::string prompt() const
    {
        switch (asking) {
        case Asking::mute:
            return "mute or unmute track: " + typed + "_  (1 to " + std::to_string(playedTracks()) + ", Enter; Esc: none)";
        case Asking::solo:
            return "solo track: " + typed + "_  (1 to " + std::to_string(playedTracks()) +
                   ", Enter; the same again ends the solo; Esc: none)";
        case Asking::bar:
            return "go to bar: " + typed + "_  (from 0, Enter; Esc: stay)";
        case Asking::nothing:
            break;
        }
        return "";
    }

    // A digit, Enter, Backspace or Esc while a number is asked for. A track number that no longer
    // number can begin (8 when the song has 10 tracks) needs no Enter.
    void answer(int key)
    {
        if (key == 27) {
            asking = Asking::nothing;
            return;
        }
        if (key == '\b') {
            if (!typed.empty())
                typed.pop_back();
            return;
        }
        if (key >= '0' && key <= '9' && typed.size() < 6)
            typed += char(key);
        const long number = typed.empty() ? -1 : std::stol(typed);
        const bool track = asking != Asking::bar;
        const bool complete = key == '\n' || (track && number * 10 > playedTracks());
        if (!complete)
            return;
        const Asking what = asking;
        asking = Asking::nothing;
        if (number < 0)
            return;
        if (!track) {
            jumpTo(int32_t(std::min<long>(number * rowsPerBar, INT32_MAX / 2)));
            return;
        }
        if (number < 1 || number > playedTracks()) {
            say("the song plays no track " + typed + " (it plays tracks 1 to " + std::to_string(playedTracks()) + ")");
            return;
        }
        const uint32_t bit = uint32_t(1) << number;
        if (what == Asking::mute)
            muted ^= bit;
        else
            solo = solo == bit ? 0 : bit;
        applyMute();
    }

    void ask(Asking what)
    {
        asking = what;
        typed.clear();
    }

    void onKey(int key, bool& quit)
    {
        if (asking != Asking::nothing) {
            answer(key);
            return;
        }
        const int32_t row = jumpTarget >= 0 ? jumpTarget : playingRow();
        const int32_t barStart = playingRow() / rowsPerBar * rowsPerBar;
        switch (key) {
        case 'q':
        case 'Q':
            quit = true;
            break;
        case ' ':
            playback.paused.store(!playback.paused.load());
            break;
        case keyLeft:
            jumpTo(row - rowsPerBar);
            break;
        case keyRight:
            jumpTo(row + rowsPerBar);
            break;
        // Loop points fall on bars: [ the start of the bar playing, ] the end of it.
        case '[':
            setLoop(barStart, loopEnd > barStart ? loopEnd : -1);
            break;
        case ']':
            if (loopStart < 0 || barStart + rowsPerBar <= loopStart)
                say("set the loop's start with [ first, in this bar or before it");
            else
                setLoop(loopStart, barStart + rowsPerBar);
            break;
        case 'l':
        case 'L':
            setLoop(barStart, barStart + rowsPerBar);
            break;
        case '\\':
            setLoop(-1, -1);
            break;
        case 'm':
        case 'M':
            ask(Asking::mute);
            break;
        case 's':
        case 'S':
            ask(Asking::solo);
            break;
        case 'g':
        case 'G':
            ask(Asking::bar);
            break;
        case 'v':
        case 'V':
            tracker = !tracker;
            break;
        case keyPageUp:
            messageScroll += 3;
            break;
        case keyPageDown:
            messageScroll = std::max(0, messageScroll - 3);
            break;
        case 'r':
        case 'R':
            requestReload();
            break;
        default:
            if (key >= '0' && key <= '9' && (key == '0' ? 10 : key - '0') <= playedTracks()) {
                muted ^= uint32_t(1) << (key == '0' ? 10 : key - '0');
                applyMute();
            }
        }
    }

    ScreenView view()
    {
        ScreenView v;
        v.songName = options.songPath;
        v.row = playingRow();
        v.seconds = double(playback.counter.load(std::memory_order_relaxed)) / deviceRate;
        v.paused = playback.paused.load();
        v.watching = options.watch;
        v.loopStart = loopStart;
        v.loopEnd = loopEnd;
        v.peak = double(playback.peak.exchange(0, std::memory_order_relaxed)) / maxSampleMagnitude;
        v.clipped = playback.clipped.load(std::memory_order_relaxed);
        const int64_t buffers = playback.mixBuffers.exchange(0, std::memory_order_relaxed);
        const int64_t nanos = playback.mixNanos.exchange(0, std::memory_order_relaxed);
        const double bufferNanos = 1e9 * deviceBufferFrames / deviceRate;
        v.mixMean = buffers > 0 ? double(nanos) / double(buffers) / bufferNanos : 0;
        v.mixMax = double(playback.mixMaxNanos.exchange(0, std::memory_order_relaxed)) / bufferNanos;
        v.messages = messages;
        v.messageScroll = messageScroll;
        v.prompt = prompt();
        v.tracker = tracker;
        const uint32_t silenced = silencedTracks(muted, solo);
        if (const MusicState* now = live()) {
            const SynthState& r = now->synth->state;
            v.record = &r;  // its tracks and patterns: the audio thread never writes them
            v.playedTracks = playedChannels(*now->synth) - 1;
            for (int j = 1; j <= v.playedTracks; j++) {
                TrackView t{j, -1, 0, 0, 0.0f, (silenced >> j & 1) != 0};
                const int32_t tp = playback.trackPos[j].load(std::memory_order_relaxed);
                const int32_t pp = playback.patternPos[j].load(std::memory_order_relaxed);
                if (tp >= 0 && tp < trackSlots && pp >= 0 && pp < patternSlots) {
                    t.pattern = r.tracks[j][tp];
                    if (t.pattern < 0 || t.pattern >= patternCount)  // positions of the song before a reload
                        t.pattern = 0;
                    const int32_t* slots = r.patterns[t.pattern];
                    for (int k = 0; k < patternSlots && slots[k] != endMarker; k += rowSlots(slots[k])) {
                        if (k <= pp)
                            t.patternRow = t.patternRows;
                        t.patternRows++;
                    }
                }
                const float pos = playback.chanPos[j].load(std::memory_order_relaxed);
                if (pos >= 0 && r.instrumentSamples[j]) {
                    float peak = 0;
                    for (int32_t i = int32_t(pos); i < r.instrumentLengths[j] && i < int32_t(pos) + 2048; i++)
                        peak = std::max(peak, std::fabs(r.instrumentSamples[j][i]));
                    t.level = peak * std::fabs(playback.chanVolume[j].load(std::memory_order_relaxed));
                }
                v.tracks.push_back(t);
            }
        }
        return v;
    }
};

int openAudio()
{
    const char* const hint =
        " (SDL_AUDIODRIVER chooses another output: disk with SDL_DISKAUDIOFILE=out.raw records the stream, "
        "dummy plays nothing)";
    quietAlsa();
    if (SDL_Init(SDL_INIT_AUDIO) < 0) {
        std::fprintf(stderr, "kusolvanta-play: cannot initialise SDL audio: %s%s\n", SDL_GetError(), hint);
        return 1;
    }
    SDL_AudioSpec request = audioRequest(AUDIO_S16MSB, playerCallback);
    if (SDL_OpenAudio(&request, nullptr) < 0) {
        char driver[32] = "none";
        SDL_AudioDriverName(driver, sizeof driver);
        std::fprintf(stderr, "kusolvanta-play: cannot open the audio device (driver %s): %s%s\n", driver,
                     SDL_GetError(), hint);
        SDL_Quit();
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Player player;
    int status = 0;
    if (!parseOptions(argc, argv, player.options, status))
        return status;
    const Options& o = player.options;
    std::string reason;
    if (!readText(o.songPath, player.text, reason)) {
        std::fprintf(stderr, "kusolvanta-play: cannot read song file %s: %s\n", o.songPath.c_str(), reason.c_str());
        return 1;
    }
    player.stamp = player.seenStamp = stampOf(o.songPath);
    player.muted = o.muted;
    player.solo = o.solo;
    player.applyMute();

    // The first states are made before the device opens: a refused song never plays.
    const int32_t startRow = o.from >= 0 ? o.from : o.loopStart >= 0 ? o.loopStart : 0;
    std::vector<StateRequest> requests{{startRow, StateUse::jump}};
    if (o.loopStart >= 0)
        requests.insert(o.loopStart <= startRow ? requests.begin() : requests.end(), {o.loopStart, StateUse::loopStart});
    std::string error;
    std::vector<std::unique_ptr<MusicState>> made;
    const auto preparing = std::chrono::steady_clock::now();
    const std::unique_ptr<Preparation> first = startPreparation(player.text, player.version, requests);
    if (!takeStates(*first, made, error)) {
        std::fprintf(stderr, "kusolvanta-play: %s: %s%s\n", o.songPath.c_str(), error.c_str(),
                     refusalHint(lintSong(player.text), error).c_str());
        return 1;
    }
    const double preparedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - preparing).count();
    const int played = playedChannels(*made[0]->synth);
    if (!tracksPlayed(o.muted, played, error))
        return failUsage("--mute: " + error);
    if (!tracksPlayed(o.solo, played, error))
        return failUsage("--solo: " + error);
    if (made[0]->endFrame >= 0 && int64_t(startRow) * made[0]->synth->state.rowLength >= made[0]->endFrame)
        return failUsage("--from " + std::to_string(startRow) + " lies beyond the song's end: it ends in row " +
                         std::to_string((made[0]->endFrame - 1) / made[0]->synth->state.rowLength));
    player.sayWarnings(player.text);  // once the command line has proved good

    installStopHandlers();
    if (openAudio() != 0)
        return 1;

    for (size_t k = 0; k < made.size(); k++) {
        if (requests[k].use == StateUse::loopStart) {
            player.setLoop(o.loopStart, o.loopEnd);
            player.handOverLoopStart(std::move(made[k]));
        } else {
            player.handOverJump(std::move(made[k]));
        }
    }
    if (o.seconds > 0)
        playback.frameLimit.store(int64_t(std::ceil(o.seconds * deviceRate)), std::memory_order_relaxed);

    player.ui = !o.quiet && !o.noUi && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) && openScreen();
    const std::string start = "starting at row " + std::to_string(startRow) + " (made ready in " +
                              std::to_string(int(preparedSeconds * 1000 + 0.5)) + " ms)";
    if (o.quiet)
        player.messages.push_back(start);
    else
        player.say(start);

    SDL_PauseAudio(0);
    bool quit = false;
    auto lastDraw = std::chrono::steady_clock::now();
    int64_t endedAt = -1;  // the frame where the song ended by itself
    while (!quit && !stopSignal) {
        player.step();
        if (playback.framesPlayed.load(std::memory_order_relaxed) >= playback.frameLimit.load())
            break;
        // A song whose tracks all end stops at its own end, unless a loop holds it.
        const MusicState* playing = player.live();
        const int32_t counter = playback.counter.load(std::memory_order_relaxed);
        if (playing && playing->endFrame >= 0 && player.loopStart < 0 && counter >= playing->endFrame) {
            endedAt = playing->endFrame;
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (player.ui) {
            const int key = readKey(statePollMilliseconds);
            if (key >= 0)
                player.onKey(key, quit);
            if (now - lastDraw >= std::chrono::milliseconds(screenMilliseconds)) {
                drawScreen(player.view());
                lastDraw = now;
            }
        } else {
            usleep(statePollMilliseconds * 1000);
            if (now - lastDraw >= std::chrono::seconds(1)) {
                const ScreenView v = player.view();
                if (!o.quiet)
                    std::fprintf(stderr, "kusolvanta-play: %s\n", statusLine(v).c_str());
                lastDraw = now;
            }
        }
    }
    closeScreen();
    if (endedAt >= 0 && !o.quiet)
        std::fprintf(stderr, "kusolvanta-play: the song ended in row %lld: its tracks had played and its sound had died away\n",
                     static_cast<long long>((endedAt - 1) / std::max<int32_t>(1, playback.rowLength.load())));
    SDL_CloseAudio();
    SDL_Quit();
    cancelPreparation(player.jumpJob);
    cancelPreparation(player.loopJob);
    cancelPreparation(player.reloadJob);
    return 0;
}
