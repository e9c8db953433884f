// A scene file for the front ends: read within its bound, parsed, its warnings said, its end fixed for the song played.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdio>

#include "scenes.h"
#include "synth.h"

// Reads and parses `path` into `t`. False with `error` set to one line: the system's reason for an
// unreadable file, or the parser's ("line 3, column 10: expected ...").
bool loadSceneFile(SceneTimeline& t, const char* path, char* error, size_t errorSize);

// The first row past the timeline for the song parsed into `s`: the text's row, or the song's last
// row for "end: song". False with `error` when the timeline ends with a song that never ends.
bool sceneEndForSong(const SceneTimeline& t, const Synth& s, int32_t& endRow, char* error, size_t errorSize);

// Each warning as the tools print them: "PROGRAM: PATH: line L, column C: warning: MESSAGE".
void printSceneWarnings(std::FILE* out, const char* program, const char* path, const SceneTimeline& t);
