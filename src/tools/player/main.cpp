// kusolvanta-play: plays a song through the audio device from any row, loops, reloads it when saved.
// SPDX-License-Identifier: MIT
#include "cli.h"
#include "controller.h"
#include "screen.h"
#include "songlint.h"
#include "tracklist.h"
#include "watcher.h"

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

#include <sys/stat.h>
#include <unistd.h>

#include "audio_request.h"
#include "quiet_alsa.h"
#include "stop_signal.h"

namespace {

constexpr int statePollMilliseconds = 10;
constexpr int screenMilliseconds = 50;

const char* const usage =
    "usage: kusolvanta-play [options] SONG.txt\n"
    "\n"
    "Plays a song through the audio device exactly as the demo's audio thread does (%d Hz,\n"
    "stereo, 16-bit, buffers of %d frames). A row is the song's row (0.12 s at 125 bpm),\n"
    "numbered from 0.\n"
    "\n"
    "  --from ROW     start at that row, exactly as the whole song would sound there\n"
    "  --loop A:B     play rows A to B-1 again and again, each pass the same to the bit\n"
    "                 (starts at A unless --from says otherwise)\n"
    "  --mute LIST    leave these tracks out of the mix (e.g. 1,3); they keep running\n"
    "  --solo LIST    leave every other track out of the mix (a track the song does not\n"
    "                 play is refused)\n"
    "  --watch        read the song again whenever it is saved; a song that parses takes\n"
    "                 over at the next row boundary, at the same row\n"
    "  --seconds S    stop after S seconds of sound. Without it a song whose tracks all end\n"
    "                 (no loop) stops at its own end, as kusolvanta-render's default length:\n"
    "                 its last row, then its sound died away (unless a loop is set)\n"
    "  --no-ui        no terminal screen: a status line each second on standard error\n"
    "  --quiet        neither screen nor status lines, only errors and the song's messages\n"
    "  --help         show this text; --version shows the version\n"
    "\n"
    "Rows and bars count from 0, on the screen as on the command line. Keys: space pause/resume,\n"
    "left/right one bar (16 rows) back/forward, g and a number (Enter) go to that bar, [ and ]\n"
    "the loop's start and end at the start and end of the bar playing, l loop this bar, \\ no\n"
    "loop, 1-9 and 0 mute tracks 1-10, m or s and a track number (Enter) mute or solo any track\n"
    "(s again: no solo), v the tracker view (each track's rows around the one heard), PgUp/PgDn\n"
    "scroll the messages, r reload, q quit.\n"
    "\n"
    "SDL_AUDIODRIVER chooses the output, e.g. SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=out.raw\n"
    "records the exact stream.\n";

int failUsage(const std::string& message)
{
    return ::failUsage("kusolvanta-play", message);
}

struct Options {
    std::string songPath;
    int32_t from = -1, loopStart = -1, loopEnd = -1;
    uint32_t muted = 0, solo = 0;
    bool watch = false, quiet = false, noUi = false;
    double seconds = -1;
};

// The main thread's side: what the user asked for, what the session says, the messages.
struct Player {
    Options options;
    Controller* controller = nullptr;
    Watcher watcher;
    PlayerSnapshot snap;          // the latest look at the session
    std::string pendingText;      // the last text sent and not answered yet
    uint64_t sent = 0;            // texts sent to the session
    uint32_t heard = 0;           // the version heard, as last seen
    int32_t loopStart = -1, loopEnd = -1;
    int32_t jumpTarget = -1;      // a jump asked for and not landed yet
    uint32_t muted = 0, solo = 0;
    int32_t peakSinceView = 0;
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

    int32_t rowLength() const { return snap.status.rowLength > 0 ? snap.status.rowLength : 1; }
    int32_t playingRow() const { return int32_t(snap.status.frame / rowLength()); }

    void applyMute() { requestMute(*controller, silencedTracks(muted, solo)); }

    void jumpTo(int32_t row)
    {
        jumpTarget = row < 0 ? 0 : row;
        requestJump(*controller, jumpTarget);
    }

    void setLoop(int32_t first, int32_t end)
    {
        loopStart = first;
        loopEnd = end;
        requestLoop(*controller, first, first >= 0 ? end : -1);
    }

    void reload(const std::string& text)
    {
        pendingText = text;
        sent++;
        submitText(*controller, text);
    }

    void requestReload()
    {
        std::string fresh, error;
        if (!readText(options.songPath, fresh, error)) {
            say("cannot read " + options.songPath + ": " + error + "; the song as it was keeps playing");
            return;
        }
        reload(fresh);
    }

    // Everything the main thread does between two looks at the keys.
    void step()
    {
        const uint64_t answered = snap.answers;
        snap = takeSnapshot(*controller);
        peakSinceView = std::max(peakSinceView, snap.peak);
        if (snap.answers != answered && snap.answers == sent) {
            // What was said about an older text is stale: the new text's messages replace it.
            messages.clear();
            messageScroll = 0;
            sayWarnings(pendingText);
            if (!snap.refusal.empty())
                say(options.songPath + ": " + snap.refusal + refusalHint(lintSong(pendingText), snap.refusal) +
                    "; the song as it was keeps playing");
        }
        if (snap.status.heardVersion != heard) {
            heard = snap.status.heardVersion;
            const int64_t at = snap.status.tookOverAt;
            say("reloaded " + options.songPath + "; it took over at row " + std::to_string(at / rowLength()) +
                " (frame " + std::to_string(at) + ")");
        }
        if (jumpTarget >= 0 && snap.status.pending != PendingKind::jump)
            jumpTarget = -1;
        std::string text, error;
        if (options.watch && fileSaved(watcher, text, error)) {
            if (!error.empty())
                say("cannot read " + options.songPath + ": " + error + "; the song as it was keeps playing");
            else
                reload(text);
        }
    }

    // A number being typed after m, s or g; Enter applies it, Esc forgets it.
    enum class Asking { nothing, mute, solo, bar };
    Asking asking = Asking::nothing;
    std::string typed;
    bool tracker = false;
    int messageScroll = 0;

    int playedTracks() const { return snap.status.heardVersion ? snap.status.playedChannels - 1 : 0; }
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
            setPaused(*controller, !paused(*controller));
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
        v.seconds = double(snap.status.frame) / deviceRate;
        v.paused = paused(*controller);
        v.watching = options.watch;
        v.loopStart = loopStart;
        v.loopEnd = loopEnd;
        v.peak = double(peakSinceView) / maxSampleMagnitude;
        peakSinceView = 0;
        v.clipped = snap.clipped;
        const double bufferNanos = 1e9 * deviceBufferFrames / deviceRate;
        v.mixMean = snap.mixBuffers > 0 ? double(snap.mixNanos) / double(snap.mixBuffers) / bufferNanos : 0;
        v.mixMax = double(snap.mixMaxNanos) / bufferNanos;
        v.messages = messages;
        v.messageScroll = messageScroll;
        v.prompt = prompt();
        v.tracker = tracker;
        const uint32_t silenced = silencedTracks(muted, solo);
        if (snap.record) {
            const SynthState& r = snap.record->state;
            v.record = &r;  // the controller's own copy of the heard version's song
            v.playedTracks = playedTracks();
            for (int j = 1; j <= v.playedTracks; j++) {
                TrackView t{j, -1, 0, 0, 0.0f, (silenced >> j & 1) != 0};
                const int32_t tp = snap.status.trackPos[j];
                const int32_t pp = snap.status.patternPos[j];
                if (tp >= 0 && tp < trackSlots && pp >= 0 && pp < patternSlots) {
                    t.pattern = r.tracks[j][tp];
                    if (t.pattern < 0 || t.pattern >= patternCount)
                        t.pattern = 0;
                    const int32_t* slots = r.patterns[t.pattern];
                    for (int k = 0; k < patternSlots && slots[k] != endMarker; k += rowSlots(slots[k])) {
                        if (k <= pp)
                            t.patternRow = t.patternRows;
                        t.patternRows++;
                    }
                }
                const float pos = snap.status.chanPos[j];
                if (pos >= 0 && r.instrumentSamples[j]) {
                    float peak = 0;
                    for (int32_t i = int32_t(pos); i < r.instrumentLengths[j] && i < int32_t(pos) + 2048; i++)
                        peak = std::max(peak, std::fabs(r.instrumentSamples[j][i]));
                    t.level = peak * std::fabs(snap.status.chanVolume[j]);
                }
                v.tracks.push_back(t);
            }
        }
        return v;
    }
};

bool parseOptions(int argc, char** argv, Options& o, int& status)
{
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        std::string error;
        if (arg == "--help" || arg == "-h") {
            std::printf(usage, deviceRate, deviceBufferFrames);
            status = 0;
            return false;
        } else if (arg == "--version") {
            status = printVersion("kusolvanta-play");
            return false;
        } else if (arg == "--watch") {
            o.watch = true;
        } else if (arg == "--quiet") {
            o.quiet = true;
        } else if (arg == "--no-ui") {
            o.noUi = true;
        } else if (arg == "--from" && value) {
            if (!parseRowNumber(argv[++i], o.from))
                return status = failUsage("--from needs a whole row number from 0"), false;
        } else if (arg == "--loop" && value) {
            if (!parseRowRange(argv[++i], o.loopStart, o.loopEnd))
                return status = failUsage("--loop needs rows A:B with A below B"), false;
        } else if ((arg == "--mute" || arg == "--solo") && value) {
            if (!parseTrackList(argv[++i], arg == "--mute" ? o.muted : o.solo, error))
                return status = failUsage(arg + ": " + error), false;
        } else if (arg == "--seconds" && value) {
            if (!parseToolSeconds(argv[++i], o.seconds))
                return status = failUsage("--seconds needs " + toolSecondsRange()), false;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return status = failUsage("unknown or incomplete option: " + arg), false;
        } else if (o.songPath.empty()) {
            o.songPath = arg;
        } else {
            return status = failUsage("one song at a time: " + arg), false;
        }
    }
    if (o.songPath.empty())
        return status = failUsage("no song given"), false;
    return true;
}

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
    player.sayWarnings(text);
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
    const int32_t startRow = o.from >= 0 ? o.from : o.loopStart >= 0 ? o.loopStart : 0;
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
    if (startRow * rowLength > INT32_MAX)
        return refuse(1, o.songPath + ": row " + std::to_string(startRow) + " is beyond the " +
                             std::to_string(INT32_MAX / rowLength) + " rows the frame counter reaches");
    // Only a start past every track's last row needs the song's end before it plays.
    int64_t lastRows = 0;
    bool loops = false;
    for (int j = 1; j < played; j++) {
        bool trackLoops = false;
        lastRows = std::max(lastRows, trackRows(song.state, j, trackLoops));
        loops |= trackLoops;
    }
    if (!loops && played > 1 && startRow >= lastRows) {
        while (sessionStatus(*session).endFrame == -1 && workSession(*session, 1 << 16)) {
        }
        const int64_t end = sessionStatus(*session).endFrame;
        if (end >= 0 && startRow * rowLength >= end)
            return refuse(2, "--from " + std::to_string(startRow) + " lies beyond the song's end: it ends in row " +
                                 std::to_string((end - 1) / rowLength));
    }
    setMuted(*session, silencedTracks(o.muted, o.solo));
    if (o.loopStart >= 0)
        setLoop(*session, o.loopStart, o.loopEnd);
    if (startRow > 0)
        jumpTo(*session, startRow);
    while (sessionStatus(*session).pending != PendingKind::none && workSession(*session, 1 << 16)) {
    }
    const double preparedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - preparing).count();
    player.loopStart = o.loopStart;
    player.loopEnd = o.loopEnd;

    installStopHandlers();
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    player.controller = startController(session, driver && std::strcmp(driver, "disk") == 0);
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
        if (player.snap.endPlayedAt >= 0 && player.snap.framesPlayed >= player.snap.endPlayedAt) {
            endedAt = player.snap.status.endFrame;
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
    stopController(player.controller);
    SDL_Quit();
    return 0;
}
