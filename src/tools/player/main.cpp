// kusolvanta-play: plays a song through the audio device from any row, loops, reloads it when saved.
// SPDX-License-Identifier: MIT
#include "cli.h"
#include "options.h"
#include "player.h"
#include "songlint.h"
#include "tracklist.h"

#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "audio_request.h"
#include "quiet_alsa.h"
#include "stop_signal.h"

namespace {

constexpr int statePollMilliseconds = 10;
constexpr int screenMilliseconds = 50;

int openAudio(Controller& controller)
{
    const char* const hint =
        " (SDL_AUDIODRIVER chooses another output: disk with SDL_DISKAUDIOFILE=out.raw records the stream, "
        "dummy plays nothing)";
    quietAlsa();
    if (SDL_Init(SDL_INIT_AUDIO) < 0) {
        std::fprintf(stderr, "kusolvanta-play: cannot initialise SDL audio: %s%s\n", SDL_GetError(), hint);
        return 1;
    }
    SDL_AudioSpec request = audioRequest(AUDIO_S16MSB, controllerCallback);
    request.userdata = &controller;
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

// SDL's disk driver records what a paused device plays too, and SDL's device thread starts paused
// and runs at once: a recording began with a silent buffer or more, whatever the player did. So the
// player writes the recording itself, the bytes its callback gives, and the driver only paces it.
int openRecording(std::string& path)
{
    const char* file = std::getenv("SDL_DISKAUDIOFILE");
    path = file && *file ? file : "sdlaudio.raw";  // the driver's own default
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0)
        setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    return fd;
}

}  // namespace

int main(int argc, char** argv)
{
    Player player;
    int status = 0;
    if (!parseOptions(argc, argv, player.options, status))
        return status;
    const Options& o = player.options;
    std::string text, reason;
    if (!readText(o.songPath, text, reason)) {
        std::fprintf(stderr, "kusolvanta-play: cannot read song file %s: %s\n", o.songPath.c_str(), reason.c_str());
        return 1;
    }
    startWatching(player.watcher, o.songPath);
    player.muted = o.muted;
    player.solo = o.solo;

    // The first version and its first state are made before the device opens: a refused song never plays.
    const auto preparing = std::chrono::steady_clock::now();
    Session* session = newSession();
    const uint32_t first = submitVersion(*session, text.data(), text.size());
    if (!first) {
        const std::string error = sessionRefusal(*session);
        std::fprintf(stderr, "kusolvanta-play: %s: %s%s\n", o.songPath.c_str(), error.c_str(),
                     refusalHint(lintSong(text), error).c_str());
        freeSession(session);
        return 1;
    }
    const Synth& song = *versionRecord(*session, first);
    const int64_t rowLength = song.state.rowLength;
    const int played = playedChannels(song);
    std::string error;
    auto refuse = [&](int code, const std::string& message) {
        freeSession(session);
        if (code == 2)
            return failUsage(message);
        std::fprintf(stderr, "kusolvanta-play: %s\n", message.c_str());
        return code;
    };
    if (!tracksPlayed(o.muted, played, error))
        return refuse(2, "--mute: " + error);
    if (!tracksPlayed(o.solo, played, error))
        return refuse(2, "--solo: " + error);
    for (const int32_t row : {o.from, o.loopStart})
        if (row * rowLength > INT32_MAX)
            return refuse(1, o.songPath + ": row " + std::to_string(row) + " is beyond the " +
                                 std::to_string(INT32_MAX / rowLength) + " rows the frame counter reaches");
    // The session starts a loop set away from the playhead at its first row; --from then moves it.
    setMuted(*session, silencedTracks(o.muted, o.solo));
    if (o.loopStart >= 0)
        setLoop(*session, o.loopStart, o.loopEnd);
    if (o.from >= 0)
        jumpTo(*session, o.from);
    const SessionStatus asked = sessionStatus(*session);
    const int32_t startRow = asked.pending == PendingKind::jump ? asked.pendingRow : 0;
    // Only a start past every track's last row needs the song's end before it plays.
    const SongRowMap& rows = *versionRowMap(*session, first);
    if (!rows.loops && played > 1 && startRow >= rows.rows) {
        while (sessionStatus(*session).endFrame == -1 && workSession(*session, 1 << 16)) {
        }
        const int64_t end = sessionStatus(*session).endFrame;
        if (end >= 0 && startRow * rowLength >= end)
            return refuse(2, (o.from >= 0 ? "--from " : "the loop's start, row ") + std::to_string(startRow) +
                                 " lies beyond the song's end: it ends in row " + std::to_string((end - 1) / rowLength));
    }
    while (sessionStatus(*session).pending != PendingKind::none && workSession(*session, 1 << 16)) {
    }
    const double preparedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - preparing).count();
    player.loopStart = o.loopStart;
    player.loopEnd = o.loopEnd;
    player.sayWarnings(lintReports(keepReports(*session, first)));  // once the command line has proved good

    installStopHandlers();
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    const bool recording = driver && std::strcmp(driver, "disk") == 0;
    std::string recordingPath;
    const int recordingFd = recording ? openRecording(recordingPath) : -1;
    if (recording && recordingFd < 0) {
        std::fprintf(stderr, "kusolvanta-play: cannot write the recording %s: %s\n", recordingPath.c_str(),
                     std::strerror(errno));
        freeSession(session);
        return 1;
    }
    player.controller = startController(session, recording);
    recordTo(*player.controller, recordingFd);
    if (openAudio(*player.controller) != 0) {
        stopController(player.controller);
        return 1;
    }
    if (o.seconds > 0)
        setFrameLimit(*player.controller, int64_t(std::ceil(o.seconds * deviceRate)));

    player.ui = !o.quiet && !o.noUi && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) && openScreen();
    const std::string start = "starting at row " + std::to_string(startRow) + " (made ready in " +
                              std::to_string(int(preparedSeconds * 1000 + 0.5)) + " ms)";
    if (o.quiet)
        player.messages.push_back(start);
    else
        player.say(start);
    player.snap = takeSnapshot(*player.controller);
    player.heard = player.snap.status.heardVersion;

    SDL_PauseAudio(0);
    bool quit = false;
    auto lastDraw = std::chrono::steady_clock::now();
    int64_t endedAt = -1;  // the frame where the song ended by itself
    const int64_t limit = o.seconds > 0 ? int64_t(std::ceil(o.seconds * deviceRate)) : INT64_MAX;
    while (!quit && !stopSignal) {
        player.step();
        if (player.snap.framesPlayed >= limit)
            break;
        // A song whose tracks all end stops at its own end, once the device has played it.
        if (player.snap.heard.ended) {
            endedAt = player.snap.heard.frame;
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
                     static_cast<long long>((endedAt - 1) / player.rowLength()));
    SDL_CloseAudio();  // the callback's last buffer is taken from the worker, which still runs
    const int recordingFailed = recording ? recordingError(*player.controller) : 0;
    stopController(player.controller);
    SDL_Quit();
    if (recording && (close(recordingFd) != 0 || recordingFailed)) {
        std::fprintf(stderr, "kusolvanta-play: cannot write the recording %s: %s\n", recordingPath.c_str(),
                     std::strerror(recordingFailed ? recordingFailed : errno));
        return 1;
    }
    return 0;
}
