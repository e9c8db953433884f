// The demo's studio (--watch): the song through the session core as the player plays it, the scene file watched, keys that move in the song.
// SPDX-License-Identifier: MIT
#pragma once

#include <SDL.h>

#include "visuals.h"

struct Controller;

// Reads the song (the file, or the built-in text when `songPath` is null) and makes its first
// version, before anything of SDL starts; watches the song file and the scene file (when given)
// from then on. `scenes` is the timeline the visuals draw now (the file's, or the demo's own).
// False with one line in `error` when the song is unreadable or refused.
bool prepareStudio(const char* songPath, const char* scenesPath, const SceneTimeline* scenes, char* error,
                   size_t errorSize);
// Starts the session's worker: the userdata for controllerCallback, the device's callback.
Controller* startStudio();
// What the main loop does before each frame it draws: saves taken in (a refused one is said
// in one line and the last good version goes on), the visuals set to follow the heard song, the
// timeline's end played again from the start.
void stepStudio(Visuals& v);
// The pictures' audio position and level, as the demo's callback would give them.
int32_t studioAudioFrames();
const std::atomic<float>& studioLevel();
// A key: the arrows a bar back or ahead, Home to the start; true for the key that ends the studio (Escape or q).
bool studioKey(SDLKey key, const Visuals& v);
// Stops the worker, if it runs (after the device is closed).
void stopStudio();
