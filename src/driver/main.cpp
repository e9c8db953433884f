// The demo's entry point: chooses the display, brings up SDL, audio and GL, runs the main loop, shuts down.
// SPDX-License-Identifier: MIT
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <getopt.h>


#include "audio_request.h"
#include "controller.h"
#include "display.h"
#include "flash_windows.h"
#include "quiet_alsa.h"
#include "scene_file.h"
#include "stop_signal.h"
#include "studio.h"
#include "synth.h"
#include "visuals.h"

namespace {

const char* const title = "Ku Solvanta";
Visuals visuals;  // the demo's one record of the visuals, as `synth` is of the music
SceneTimeline sceneFile;  // the timeline of --scenes, when given

const char* const usage =
    "usage: kusolvanta [--reduce-flashes] [--song FILE] [--scenes FILE] [--watch] [-w]\n"
    "       kusolvantaw [--reduce-flashes] [--song FILE] [--scenes FILE] [--watch]\n"
    "\n"
    "Ku Solvanta, a self-running audiovisual demo: a 640x480 OpenGL display and a song played\n"
    "on its own synthesizer. It plays full screen; exactly -w as the first argument, or a\n"
    "program name ending in 'w' (kusolvantaw), plays it in a window. An unknown option is\n"
    "refused (exit status 2); other words are ignored. It ends by itself after about %d s;\n"
    "any key or mouse button ends it at once, and so do Ctrl+C, SIGTERM and SIGHUP. Closing\n"
    "the window does not.\n"
    "\n"
    "Photosensitivity: the demo flashes brightly, more than three times a second over most\n"
    "of the screen, " KU_FLASHES_GENERAL ",\n"
    "with red flashes " KU_FLASHES_RED ".\n"
    "These times were measured with the demo's own song and scenes. With another song or\n"
    "other scenes the flashes have not been measured: watch it with --reduce-flashes.\n"
    "  --reduce-flashes  fewer flashes: the picture is shown as drawn, but a place of it that\n"
    "                    has already flashed twice within a second may darken only as far\n"
    "                    as makes no flash until its flicker calms, so that the demo stays\n"
    "                    within WCAG 2.3.1 whatever the scenes; the same scenes and sound.\n"
    "                    It may stand anywhere on the command line, -w still first after it\n"
    "  --song FILE       play this song (the format of kusolvanta-song(5)) instead of the\n"
    "                    demo's own: the scenes come at its rows, at its tempo, and the\n"
    "                    demo ends where the scenes end (the demo's own end at row 1088),\n"
    "                    however long the song; may stand anywhere, as above\n"
    "  --scenes FILE     draw these scenes (the format of kusolvanta-scenes(5)) instead of\n"
    "                    the demo's own, at the rows of the song played; the demo ends where\n"
    "                    the scenes end; may stand anywhere, as above\n"
    "  --watch           a studio, with --song and/or --scenes: a save of the song takes\n"
    "                    over as kusolvanta-play plays it, a save of the scenes shows at once,\n"
    "                    a refused save is said in one line and the last good one plays on.\n"
    "                    Left and Right jump a bar back or ahead, Home to the start, Escape\n"
    "                    or q ends it (other keys and the mouse do nothing); at the scenes'\n"
    "                    end it plays again from the start\n"
    "\n"
    "Exit status: 0 when the demo has ended, 1 when SDL, the audio device or the OpenGL\n"
    "display cannot be set up or the song or the scenes cannot be read or are outside their\n"
    "format (one line on stderr says which), 2 for an unknown option or --song or --scenes\n"
    "without a file.\n"
    "\n"
    "Environment:\n"
    "  DISPLAY           the X display to play on; without it the demo cannot start\n"
    "  SDL_AUDIODRIVER   SDL's audio driver; dummy plays silently in real time (no sound card)\n"
    "  SDL12COMPAT_WINDOW_SCALING, SDL12COMPAT_SCALE_METHOD\n"
    "                    with sdl12-compat, the SDL 1.2 of most distributions today: a factor\n"
    "                    that enlarges the window, and the scaling filter (nearest or linear)\n"
    "\n"
    "  -h, --help        show this text\n"
    "  --version         show the version\n";

// "--reduce-flashes" or a start of it that getopt_long takes for it ("--reduce").
// `arg` names the long option `name` ("--song"), maybe shortened as getopt_long allows, maybe
// with "=value".
bool isLongOption(const char* arg, const char* name)
{
    const size_t length = std::strcspn(arg, "=");
    return length > 2 && std::strncmp(arg, name, length) == 0;
}

bool endsInW(const char* name)
{
    const size_t length = name ? std::strlen(name) : 0;
    return length > 0 && name[length - 1] == 'w';
}

// Without a display SDL 1.2 falls back to a text-terminal driver that has no OpenGL and draws
// escape codes into the terminal before the mode fails: ask for X, whose failure is one line.
// A Wayland session is left to SDL (sdl12-compat can play there).
void keepOffTheTextTerminal()
{
    const char* display = std::getenv("DISPLAY");
    if ((!display || !*display) && !std::getenv("WAYLAND_DISPLAY"))
        setenv("SDL_VIDEODRIVER", "x11", 0);
}

int fail(const char* what, const char* hint)
{
    std::fprintf(stderr, "kusolvanta: %s: %s%s\n", what, SDL_GetError(), hint);
    SDL_CloseAudio();
    stopStudio();  // the studio's worker, when it runs
    SDL_Quit();
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    // "-w" exactly as the first argument (its NUL included, so "-wx" does not count), or a name
    // like kusolvantaw: windowed. --reduce-flashes (or a short form of it) is left out of that count.
    const char* firstArgument = nullptr;
    for (int i = 1; i < argc && !firstArgument; i++) {
        if (isLongOption(argv[i], "--song") || isLongOption(argv[i], "--scenes"))
            i += std::strchr(argv[i], '=') ? 0 : 1;  // its file is not the first argument either
        else if (!isLongOption(argv[i], "--reduce-flashes") && !isLongOption(argv[i], "--watch"))
            firstArgument = argv[i];
    }
    Uint32 videoFlags = SDL_FULLSCREEN | SDL_OPENGL;
    if (firstArgument && std::strncmp(firstArgument, "-w", 3) == 0)
        videoFlags = SDL_OPENGL;
    if (argc > 0 && endsInW(argv[0]))
        videoFlags = SDL_OPENGL;

    // Every option is checked before anything starts: a misspelt --reduce-flashes must not show
    // the flashing demo without a word. Words that are not options are ignored, as they always were.
    enum { optReduce = 256, optVersion, optSong, optScenes, optWatch };
    const char* songPath = nullptr;
    const char* scenesPath = nullptr;
    bool watch = false;
    static const option longOptions[] = {{"reduce-flashes", no_argument, nullptr, optReduce},
                                         {"song", required_argument, nullptr, optSong},
                                         {"scenes", required_argument, nullptr, optScenes},
                                         {"watch", no_argument, nullptr, optWatch},
                                         {"help", no_argument, nullptr, 'h'},
                                         {"version", no_argument, nullptr, optVersion},
                                         {nullptr, 0, nullptr, 0}};
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, ":hw", longOptions, nullptr)) != -1;) {
        switch (c) {
        case 'h':
            std::printf(usage, int((timelineEndFrame + deviceRate / 2) / deviceRate));
            return 0;
        case optVersion:
            std::printf("kusolvanta %s\n", KU_VERSION);
            return 0;
        case optReduce:
            visuals.reduceFlashes = true;
            break;
        case optWatch:
            watch = true;
            break;
        case optSong:
        case optScenes:
            (c == optSong ? songPath : scenesPath) = optarg;
            if (*optarg)
                break;
            [[fallthrough]];
        case ':':  // --song and --scenes are the options with a value
            std::fprintf(stderr, "kusolvanta: %s needs a file (try --help)\n",
                         c == optScenes || (c == ':' && optopt == optScenes) ? "--scenes" : "--song");
            return 2;
        case 'w':
            break;
        default: {
            // The argument as given, cut: one line whatever was typed.
            std::string given = c == '?' && optopt && std::strncmp(argv[optind - 1], "--", 2) != 0
                                    ? std::string("-") + char(optopt)
                                    : std::string(argv[optind - 1]).substr(0, std::string(argv[optind - 1]).find('='));
            if (given.size() > 60)
                given = given.substr(0, 60) + "...";
            std::fprintf(stderr, "kusolvanta: unknown option: %s (try --help)\n", given.c_str());
            return 2;
        }
        }
    }

    if (watch && !songPath && !scenesPath) {
        std::fprintf(stderr, "kusolvanta: --watch needs --song or --scenes, the files it watches (try --help)\n");
        return 2;
    }

    // A scene file is read before anything of SDL starts: its refusal is the one line said.
    char sceneError[320];
    if (scenesPath) {
        if (!loadSceneFile(sceneFile, scenesPath, sceneError, sizeof sceneError)) {
            std::fprintf(stderr, "kusolvanta: %s: %s\n", scenesPath, sceneError);
            return 1;
        }
        printSceneWarnings(stderr, "kusolvanta", scenesPath, sceneFile);
        visuals.timeline = &sceneFile;
    }
    if (watch && !prepareStudio(songPath, scenesPath, visuals.timeline, sceneError, sizeof sceneError)) {
        std::fprintf(stderr, "kusolvanta: %s\n", sceneError);
        return 1;
    }

    initSynth(deviceRate);
    // A song file's refusal, or a build with a broken data/song.txt: said before anything of SDL,
    // whose complaints (no display, no sound) would hide it. The studio's song was parsed as its
    // first version.
    if (!watch && (songPath ? loadSongFile(songPath) < 0 : parseSong(embeddedSong) < 0)) {
        if (songPath)
            std::fprintf(stderr, "kusolvanta: %s: %s\n", songPath, synth.songError);
        else
            std::fprintf(stderr, "kusolvanta: the built-in song is rejected: %s\n", synth.songError);
        return 1;
    }
    visuals.songRowFrames = synth.state.rowLength;
    if (!watch && !sceneEndForSong(*visuals.timeline, synth, visuals.endRow, sceneError, sizeof sceneError)) {
        std::fprintf(stderr, "kusolvanta: %s: %s\n", scenesPath, sceneError);
        return 1;
    }

    // Ctrl+C, `timeout` and session managers end the demo like a key press, and SDL_Quit restores
    // the display.
    installStopHandlers();
    keepOffTheTextTerminal();
    quietAlsa();

    const char* const noSoundHint = " (SDL_AUDIODRIVER=dummy runs the demo without sound)";
    holdDisplay();
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO) < 0) {
        // Classic SDL 1.2 brings up video before audio and leaves it up when audio fails;
        // sdl12-compat takes everything down again. With nothing up, the audio drivers are asked
        // on their own: if they come up, video was what failed. SDL's first reason is kept.
        char reason[256];
        std::snprintf(reason, sizeof reason, "%s", SDL_GetError());
        const bool videoUp = SDL_WasInit(SDL_INIT_VIDEO) != 0;
        bool audioFailed = !SDL_WasInit(SDL_INIT_AUDIO);
        if (!videoUp) {
            audioFailed = SDL_AudioInit(std::getenv("SDL_AUDIODRIVER")) < 0;
            if (!audioFailed)
                SDL_AudioQuit();
        }
        SDL_SetError("%s", reason);
        if (audioFailed)
            return fail("cannot initialise SDL audio", noSoundHint);
        if (!videoUp)
            return fail("cannot initialise SDL video (is DISPLAY set?)", "");
        return fail("cannot initialise SDL", "");
    }
    if (onlyOffScreenVideo()) {
        SDL_SetError("no display found, only SDL's off-screen video driver");
        return fail("cannot initialise SDL video (is DISPLAY set?)", "");
    }

    // No record for the obtained format: SDL then converts for the hardware itself and hands the
    // callback exactly 1024 big-endian stereo frames, which the mixer and the meter rely on.
    // In the studio the session's worker mixes, and the device plays what it mixed.
    SDL_AudioSpec request = audioRequest(AUDIO_S16MSB, watch ? controllerCallback : audioCallback);
    if (watch)
        request.userdata = startStudio();
    // Without a running device the timeline, which follows the audio, would never leave scene 0.
    if (SDL_OpenAudio(&request, nullptr) < 0)
        return fail("cannot open the audio device", noSoundHint);

    if (!SDL_SetVideoMode(viewWidth, viewHeight, 32, videoFlags)) {
        // Name SDL's video driver, and say so when DISPLAY is missing: the usual cause.
        char hint[96];
        char driver[32] = "none";
        SDL_VideoDriverName(driver, sizeof driver);
        const char* display = std::getenv("DISPLAY");
        std::snprintf(hint, sizeof hint, " (video driver %s%s)", driver,
                      display && *display ? "" : "; DISPLAY is not set");
        return fail("cannot set the 640x480 OpenGL video mode", hint);
    }
    releaseDisplay();  // SDL has its own connection now
    if (videoFlags & SDL_FULLSCREEN)
        fitFullScreenWindow();
    SDL_WM_SetCaption(title, nullptr);
    SDL_ShowCursor(SDL_DISABLE);
    setupTextures(visuals);

    // SDL 1.2 unpauses with a plain store that its audio thread polls. Taking the audio lock, which
    // that thread holds around every callback, makes everything initSynth and parseSong wrote
    // visible to the callback before its first run; it is never taken again.
    SDL_LockAudio();
    SDL_PauseAudio(0);
    SDL_UnlockAudio();
    const Uint32 start = SDL_GetTicks();

    // Input or a stop signal ends the demo, as does the timeline's end; the studio ends on its key.
    bool quit = stopSignal != 0;
    SDL_Event event;
    while (!quit && (watch || visuals.framesPastEnd == 0)) {
        const int ms = static_cast<int>(SDL_GetTicks() - start);
        // The studio looks at the session and the files only before a frame that is drawn: the loop
        // spins between frames, and its snapshot takes the worker's lock.
        if (watch && frameGateOpen(ms, visuals.lastFrameMs))
            stepStudio(visuals);
        if (watch ? renderFrameAt(visuals, ms, studioAudioFrames(), studioLevel()) : renderFrame(visuals, ms))
            SDL_GL_SwapBuffers();
        // Drain everything; SDL_QUIT (the window-close request) deliberately does not end the demo.
        while (SDL_PollEvent(&event) > 0) {
            if (event.type == SDL_KEYDOWN)
                quit = quit || (watch ? studioKey(event.key.keysym.sym, visuals) : true);
            if (event.type == SDL_MOUSEBUTTONDOWN && !watch)
                quit = true;
        }
        if (stopSignal)
            quit = true;
    }

    if (watch) {
        SDL_CloseAudio();  // the callback's last buffer is taken from the worker, which still runs
        stopStudio();
    }
    SDL_Quit();
    return 0;
}
