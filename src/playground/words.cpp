// The playground's text engine, in the picture's module on the page's main thread: what each field
// of a song line or a scene line is, read by the parsers' own rules, for the editors' highlighting,
// help, completion and audition. The answers are per line, one call a line.
// SPDX-License-Identifier: MIT
#include <emscripten.h>

#include <cstdint>
#include <iterator>
#include <vector>

#include "scenes.h"
#include "synth.h"

namespace {

// The kinds' names, by the enums' order: the page knows the words by these names only.
const char* const songLineKindNames[] = {"blank", "comment", "tempo", "instrument", "pattern", "track", "other", "unread"};
const char* const songWordKindNames[] = {"separator", "comment", "head", "otherHead", "tempo", "wave",
                                         "unknownWave", "instrumentField", "extraField", "note", "command",
                                         "commandArgument", "emptyRow", "patternEntry", "loop"};
const char* const sceneWordKindNames[] = {"head", "row", "separator", "effect", "setting", "value", "glide", "refused",
                                          "comment"};
static_assert(sizeof songLineKindNames / sizeof *songLineKindNames == size_t(SongLineKind::unread) + 1, "a line kind without a name");
static_assert(sizeof songWordKindNames / sizeof *songWordKindNames == size_t(SongWordKind::loop) + 1, "a song word kind without a name");
static_assert(sizeof sceneWordKindNames / sizeof *sceneWordKindNames == size_t(SceneWordKind::comment) + 1, "a scene word kind without a name");

// A word as the page reads it: kind, from, to, index, value, flags (1 whole, 2 fits).
constexpr int wordInts = 6;
// The longest line described: the picture's memory does not grow. A pattern or track line of the
// most fields the parser takes is some 1 KiB; a longer one is blanks, and is shown plain.
constexpr int32_t maxLineBytes = 16 * 1024;

std::vector<char> line;  // the line the page wrote (twLine), then the words it reads back
std::vector<int32_t> answer;
std::vector<SongWord> songWords;
std::vector<SceneWord> sceneWords;
SceneTimeline* sceneScratch = nullptr;
int32_t lastKind = 0;

}  // namespace

// Room for a line of `bytes` bytes: the page writes it there, then asks. nullptr for a line
// longer than the engine describes.
extern "C" EMSCRIPTEN_KEEPALIVE char* twLine(int32_t bytes)
{
    if (bytes < 0 || bytes > maxLineBytes)
        return nullptr;
    line.resize(size_t(bytes) + 1);
    return line.data();
}

// The words of the song line written (`length` bytes), `linesBefore` lines not blank above it:
// how many; twWords has them, twLineKind the line's kind.
extern "C" EMSCRIPTEN_KEEPALIVE int32_t twSongLine(int32_t length, int32_t linesBefore)
{
    lastKind = int32_t(describeSongLine(line.data(), length, linesBefore, songWords));
    answer.clear();
    for (const SongWord& w : songWords)
        answer.insert(answer.end(), {int32_t(w.kind), w.from, w.to, w.index, w.value, int32_t(w.whole) | int32_t(w.fits) << 1});
    return int32_t(songWords.size());
}

// The words of the scene line written: how many (twWords); twLineKind 1 when the parser takes the
// line, 0 when it refuses it (twSceneRefusal says why).
extern "C" EMSCRIPTEN_KEEPALIVE int32_t twSceneLine(int32_t length)
{
    if (!sceneScratch)
        sceneScratch = new SceneTimeline;
    lastKind = describeSceneLine(*sceneScratch, line.data(), length, sceneWords) ? 1 : 0;
    answer.clear();
    for (const SceneWord& w : sceneWords)
        answer.insert(answer.end(), {int32_t(w.kind), w.from, w.to, w.index, 0, 0});
    return int32_t(sceneWords.size());
}

extern "C" EMSCRIPTEN_KEEPALIVE const int32_t* twWords()
{
    return answer.data();
}

extern "C" EMSCRIPTEN_KEEPALIVE int32_t twLineKind()
{
    return lastKind;
}

extern "C" EMSCRIPTEN_KEEPALIVE const char* twSceneRefusal()
{
    return sceneScratch ? sceneScratch->error : "";
}

// The names: `table` 0 the song's line kinds, 1 the song's word kinds, 2 the scene's word kinds;
// nullptr past the last.
extern "C" EMSCRIPTEN_KEEPALIVE const char* twKindName(int32_t table, int32_t i)
{
    const char* const* names[] = {songLineKindNames, songWordKindNames, sceneWordKindNames};
    const int32_t counts[] = {int32_t(std::size(songLineKindNames)), int32_t(std::size(songWordKindNames)),
                              int32_t(std::size(sceneWordKindNames))};
    return table >= 0 && table < 3 && i >= 0 && i < counts[table] ? names[table][i] : nullptr;
}

extern "C" EMSCRIPTEN_KEEPALIVE int32_t twWordInts()
{
    return wordInts;
}
