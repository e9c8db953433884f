// The demo's entry point: chooses the display, brings up SDL, audio and GL, runs the main loop, shuts down.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio_request.h"
#include "stop_signal.h"
#include "synth.h"
#include "visuals.h"

namespace {

const char* const title = "Ku Solvanta";

bool endsInW(const char* name)
{
    const size_t length = name ? std::strlen(name) : 0;
    return length > 0 && name[length - 1] == 'w';
}

int fail(const char* what, const char* hint)
{
    std::fprintf(stderr, "kusolvanta: %s: %s%s\n", what, SDL_GetError(), hint);
    SDL_Quit();
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    // "-w" exactly (its NUL included, so "-wx" does not count), or a name like kusolvantaw: windowed.
    Uint32 videoFlags = SDL_FULLSCREEN | SDL_OPENGL;
    if (argc > 1 && std::strncmp(argv[1], "-w", 3) == 0)
        videoFlags = SDL_OPENGL;
    if (argc > 0 && endsInW(argv[0]))
        videoFlags = SDL_OPENGL;

    // Ctrl+C, `timeout` and session managers end the demo like a key press, and SDL_Quit restores
    // the display.
    installStopHandlers();

    const char* const noSoundHint = " (SDL_AUDIODRIVER=dummy runs the demo without sound)";
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO) < 0) {
        // SDL brings up video before audio, so what is not up is what failed.
        if (!SDL_WasInit(SDL_INIT_VIDEO))
            return fail("cannot initialise SDL video (is DISPLAY set?)", "");
        if (!SDL_WasInit(SDL_INIT_AUDIO))
            return fail("cannot initialise SDL audio", noSoundHint);
        return fail("cannot initialise SDL", "");
    }

    // No record for the obtained format: SDL then converts for the hardware itself and hands the
    // callback exactly 1024 big-endian stereo frames, which the mixer and the meter rely on.
    SDL_AudioSpec request = audioRequest(AUDIO_S16MSB, audioCallback);
    // Without a running device the timeline, which follows the audio, would never leave scene 0.
    if (SDL_OpenAudio(&request, nullptr) < 0)
        return fail("cannot open the audio device", noSoundHint);

    initSynth(deviceRate);
    // Only a build with a broken data/song.txt gets here; it stops before any display is set.
    if (parseSong(embeddedSong) < 0) {
        std::fprintf(stderr, "kusolvanta: the built-in song is rejected: %s\n", songError);
        SDL_Quit();
        return 1;
    }

    if (!SDL_SetVideoMode(viewWidth, viewHeight, 32, videoFlags)) {
        // Without DISPLAY, SDL falls back to a console driver that has no OpenGL: say so.
        char hint[96];
        char driver[32] = "none";
        SDL_VideoDriverName(driver, sizeof driver);
        const char* display = std::getenv("DISPLAY");
        std::snprintf(hint, sizeof hint, " (video driver %s%s)", driver,
                      display && *display ? "" : "; DISPLAY is not set");
        return fail("cannot set the 640x480 OpenGL video mode", hint);
    }
    SDL_WM_SetCaption(title, nullptr);
    SDL_ShowCursor(SDL_DISABLE);
    setupTextures();

    // SDL 1.2 unpauses with a plain store that its audio thread polls. Taking the audio lock, which
    // that thread holds around every callback, makes everything initSynth and parseSong wrote
    // visible to the callback before its first run; it is never taken again.
    SDL_LockAudio();
    SDL_PauseAudio(0);
    SDL_UnlockAudio();
    const Uint32 start = SDL_GetTicks();

    if (stopSignal)
        quitRequested = 1;
    SDL_Event event;
    while (quitRequested == 0) {
        if (renderFrame(static_cast<int>(SDL_GetTicks() - start)))
            SDL_GL_SwapBuffers();
        // Drain everything; SDL_QUIT (the window-close request) deliberately does not end the demo.
        while (SDL_PollEvent(&event) > 0) {
            if (event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_KEYDOWN)
                quitRequested = 1;
        }
        if (stopSignal)
            quitRequested = 1;
    }

    SDL_Quit();
    return 0;
}
