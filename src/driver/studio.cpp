// The demo's studio (--watch): the song through the session core as the player plays it, the scene file watched, keys that move in the song.
// SPDX-License-Identifier: MIT
#include "studio.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "controller.h"
#include "scene_file.h"
#include "session.h"
#include "songlint.h"
#include "watcher.h"

namespace {

// ONE RECORD: the studio's state on the main thread.
struct Studio {
    const char* songPath = nullptr;    // null: the built-in song, not watched
    const char* scenesPath = nullptr;  // null: the timeline given at the start, not watched
    Session* session = nullptr;        // until the worker takes it
    Controller* controller = nullptr;
    Watcher songWatcher, scenesWatcher;
    PlayerSnapshot snap;
    uint64_t sent = 0;                 // song texts sent to the session
    uint64_t answered = 0;             // of which answered and said
    uint32_t heardVersion = 0;
    const SceneTimeline* timeline = nullptr;
    SceneTimeline scenes[2];           // the scene file's versions: the one drawn and the next
    int drawn = 0;
    bool restarting = false;           // the end was reached: a jump to the start is on its way
    int32_t jumpTarget = -1;           // a row asked for by a key, until the jump is heard landing
    uint32_t jumpCommand = 0;          // its command
} studio;

void say(const char* path, const std::string& what)
{
    std::fprintf(stderr, "kusolvanta: %s: %s\n", path, what.c_str());
}

// The row the device plays, as the session's events say.
int32_t heardRow()
{
    return studio.snap.heard.row;
}

void jump(int32_t row)
{
    studio.jumpCommand = requestJump(*studio.controller, row);
    studio.jumpTarget = row;
}

// The end the timeline has with the song heard now (a tempo or a track change moves "end: song").
void fixEnd(Visuals& v)
{
    if (!studio.snap.record)
        return;
    char error[320];
    if (!sceneEndForSong(*studio.timeline, *studio.snap.record, v.endRow, error, sizeof error)) {
        v.endRow = -1;  // the song loops: the pictures go on with it
        if (studio.scenesPath)
            say(studio.scenesPath, error);
    }
}

void takeSongSave()
{
    std::string text, error;
    if (studio.songPath && fileSaved(studio.songWatcher, text, error)) {
        if (!error.empty()) {
            say(studio.songPath, error);
        } else {
            submitText(*studio.controller, text);
            studio.sent++;
        }
    }
    // Each answer once: a refusal leaves the last good version playing.
    if (studio.snap.answers > studio.answered) {
        studio.answered = studio.snap.answers;
        if (!studio.snap.refusal.empty())
            say(studio.songPath, studio.snap.refusal + " (the last good version plays on)");
        else if (studio.snap.reports)
            for (const SongWarning& w : lintReports(*studio.snap.reports))
                std::fprintf(stderr, "%s\n", formatSongWarning(std::string("kusolvanta: ") + studio.songPath, w).c_str());
    }
}

void takeScenesSave(Visuals& v)
{
    std::string text, error;
    if (!studio.scenesPath || !fileSaved(studio.scenesWatcher, text, error))
        return;
    if (!error.empty()) {
        say(studio.scenesPath, error);
        return;
    }
    SceneTimeline& next = studio.scenes[1 - studio.drawn];
    if (!parseScenes(next, text.data(), int32_t(std::min<size_t>(text.size(), INT32_MAX)))) {
        say(studio.scenesPath, std::string(next.error) + " (the last good scenes go on)");
        return;
    }
    printSceneWarnings(stderr, "kusolvanta", studio.scenesPath, next);
    studio.drawn = 1 - studio.drawn;
    studio.timeline = v.timeline = &next;
    fixEnd(v);
}

}  // namespace

bool prepareStudio(const char* songPath, const char* scenesPath, const SceneTimeline* scenes, char* error,
                   size_t errorSize)
{
    studio.songPath = songPath;
    studio.scenesPath = scenesPath;
    studio.timeline = scenes;
    if (scenesPath) {
        studio.scenes[0] = *scenes;
        studio.timeline = &studio.scenes[0];
        startWatching(studio.scenesWatcher, scenesPath);
    }
    std::string text = embeddedSong, reason;
    if (songPath) {
        if (!readText(songPath, text, reason)) {
            std::snprintf(error, errorSize, "%s: %s", songPath, reason.c_str());
            return false;
        }
        startWatching(studio.songWatcher, songPath);
    }
    studio.session = newSession();
    if (!submitVersion(*studio.session, text.data(), text.size())) {
        std::snprintf(error, errorSize, "%s: %s", songPath ? songPath : "the built-in song",
                      sessionRefusal(*studio.session));
        freeSession(studio.session);
        return false;
    }
    // Its first state is made before the device opens.
    while (sessionStatus(*studio.session).pending != PendingKind::none && workSession(*studio.session, 1 << 16)) {
    }
    return true;
}

Controller* startStudio()
{
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    studio.controller = startController(studio.session, driver && std::strcmp(driver, "disk") == 0);
    studio.session = nullptr;
    studio.snap = takeSnapshot(*studio.controller);
    return studio.controller;
}

void stepStudio(Visuals& v)
{
    studio.snap = takeSnapshot(*studio.controller);
    if (studio.snap.status.rowLength > 0)
        v.songRowFrames = studio.snap.status.rowLength;
    v.timeline = studio.timeline;
    if (studio.snap.status.heardVersion != studio.heardVersion) {
        studio.heardVersion = studio.snap.status.heardVersion;
        fixEnd(v);
    }
    // A jump asked for by a key counts until the device plays its landing: the worker lands it at
    // once, but the device plays what was mixed before for a while yet, and the next key must
    // start from it.
    if (studio.jumpTarget >= 0 && jumpHeard(studio.snap, studio.jumpCommand))
        studio.jumpTarget = -1;
    takeSongSave();
    takeScenesSave(v);
    // In the studio the end plays the timeline again from its start.
    if (v.framesPastEnd > 0 && !studio.restarting) {
        jump(0);
        studio.restarting = true;
    }
    if (studio.restarting && (v.endRow < 0 || songRow(heardFrame(*studio.controller), v.songRowFrames) < v.endRow))
        studio.restarting = false;
    v.framesPastEnd = 0;
}

int32_t studioAudioFrames()
{
    return heardFrame(*studio.controller);
}

const std::atomic<float>& studioLevel()
{
    return heardLevel(*studio.controller);
}

bool studioKey(SDLKey key, const Visuals& v)
{
    // From a jump asked for and not landed yet, so that quick presses add up.
    const int32_t row = studio.jumpTarget >= 0 ? studio.jumpTarget : heardRow();
    int32_t target = -1;
    switch (key) {
    case SDLK_ESCAPE:
    case SDLK_q:
        return true;
    case SDLK_LEFT:
        target = std::max(0, (row / rowsPerBar - 1) * rowsPerBar);
        break;
    case SDLK_RIGHT:
        target = (row / rowsPerBar + 1) * rowsPerBar;
        break;
    case SDLK_HOME:
        target = 0;
        break;
    default:
        break;
    }
    if (target >= 0 && int64_t(target) * v.songRowFrames < INT32_MAX)
        jump(target);
    return false;
}

void stopStudio()
{
    if (studio.controller)
        stopController(studio.controller);
    studio.controller = nullptr;
}
