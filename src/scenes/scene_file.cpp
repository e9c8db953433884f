// A scene file for the front ends: read within its bound, parsed, its warnings said, its end fixed for the song played.
// SPDX-License-Identifier: MIT
#include "scene_file.h"

#include <cstdlib>

bool loadSceneFile(SceneTimeline& t, const char* path, char* error, size_t errorSize)
{
    int64_t length = 0;
    char* const text = readTextFile(path, maxSceneBytes, "scene", &length, error, errorSize);
    if (!text)
        return false;
    const bool accepted = parseScenes(t, text, int32_t(length));
    std::free(text);  // the timeline keeps places, not the text
    if (!accepted)
        std::snprintf(error, errorSize, "%s", t.error);
    return accepted;
}

bool sceneEndForSong(const SceneTimeline& t, const Synth& s, int32_t& endRow, char* error, size_t errorSize)
{
    endRow = sceneEndRow(t, songRows(s));
    if (endRow < 0)
        std::snprintf(error, errorSize,
                      "line %d: the scenes end with the song (end: song), but a track of the song ends in loop, "
                      "so it never ends: give the row to end at",
                      int(t.endLine));
    return endRow >= 0;
}

void printSceneWarnings(std::FILE* out, const char* program, const char* path, const SceneTimeline& t)
{
    for (int i = 0; i < t.warningCount; i++)
        std::fprintf(out, "%s: %s: line %d, column %d: warning: %s\n", program, path, int(t.warnings[i].line),
                     int(t.warnings[i].column), t.warnings[i].message);
    if (t.warningsLeftOut > 0)
        std::fprintf(out, "%s: %s: %d more warnings\n", program, path, int(t.warningsLeftOut));
}
