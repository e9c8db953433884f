// One fuzz input as a scene text: parsed and, when accepted, asked for the scene at rows across it; aborts on a broken promise.
// SPDX-License-Identifier: MIT
#include "fuzz_scenes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "scenes.h"

namespace {

void check(bool promise)
{
    if (!promise)
        std::abort();
}

// A span the parser reports lies inside the text.
void checkSpan(SceneSpan span, size_t size)
{
    check(span.offset >= 0 && span.length >= 0 && size_t(span.offset) + size_t(span.length) <= size);
}

}  // namespace

// Each line described alone (as an editor asks): its words in order, apart, within the line; a
// line refused alone makes the whole text refused.
bool describeLines(const char* text, size_t size)
{
    static const auto scratch = std::make_unique<SceneTimeline>();
    std::vector<SceneWord> words;
    bool all = true;
    for (size_t start = 0; start <= size;) {
        const char* end = static_cast<const char*>(std::memchr(text + start, '\n', size - start));
        const size_t length = end ? size_t(end - text) - start : size - start;
        all = describeSceneLine(*scratch, text + start, int32_t(length), words) && all;
        int32_t after = 0;
        for (const SceneWord& w : words) {
            check(w.from >= after && w.to > w.from && size_t(w.to) <= length);
            after = w.to;
        }
        start += length + 1;
    }
    return all;
}

bool fuzzScenes(const uint8_t* data, size_t size)
{
    static const auto t = std::make_unique<SceneTimeline>();
    const bool linesTaken = size <= size_t(maxSceneBytes) && describeLines(reinterpret_cast<const char*>(data), size);
    const bool accepted = parseScenes(*t, reinterpret_cast<const char*>(data), int32_t(std::min<size_t>(size, INT32_MAX)));
    check(linesTaken || !accepted);
    check(accepted == t->valid);
    check(std::memchr(t->error, '\0', sizeof t->error) != nullptr);
    if (!accepted) {
        check(t->error[0] != '\0');
        return false;
    }
    check(t->count >= 1 && t->count <= maxScenes && t->warningCount <= maxSceneWarnings);
    check(t->endRow >= -1 && t->endRow <= maxSceneRow);
    for (int i = 0; i < t->count; i++) {
        const Scene& s = t->scenes[i];
        check(s.effects < 16 && s.startRow >= 0 && s.startRow <= maxSceneRow);
        checkSpan(s.rowSpan, size);
        checkSpan(s.effectsSpan, size);
        for (int k = 0; k < sceneSettingCount; k++)
            checkSpan(s.settingSpan[k], size);
    }
    // The scene shown is the last written whose start has come (the first before any has), and
    // every value shown, glides included, stays within its setting's range.
    const auto probe = [&](double row) {
        int shown = 0;
        for (int i = 0; i < t->count; i++)
            if (t->scenes[i].startRow <= row)
                shown = i;
        const SceneFrame f = sceneAt(*t, row);
        check(f.scene == &t->scenes[shown]);
        for (int k = 0; k < sceneSettingCount; k++) {
            const double unit = sceneSettingUnit(k);
            check(f.value[k] >= sceneSettings[k].min * unit - 1e-9 && f.value[k] <= sceneSettings[k].max * unit + 1e-9);
        }
    };
    for (double row : {0.0, 0.5, 1.0, 7.25, 64.0, 1000.0, 4096.5, double(maxSceneRow)})
        probe(row);
    for (int i = 0; i < t->count; i++) {
        probe(t->scenes[i].startRow);
        probe(t->scenes[i].startRow - 0.5);
    }
    return true;
}
