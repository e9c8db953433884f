// The scene text parser, its warnings and the scene at a row: one reader of the format for the demo, the tools and the page.
// SPDX-License-Identifier: MIT
//
// The format, line by line (kusolvanta-scenes(5)):
//   # a comment, here or after anything else on a line
//   end: ROW | end: song
//   scene ROW: EFFECT EFFECT ... | none [, SETTING VALUE [linear | smooth]] ...
// Unlike the song format, nothing is guessed: an unknown word, a number out of its range or a
// field in the wrong place refuses the text, with its line and column and what was expected.
#include "scenes.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

// The index of each name is the effect's bit in a scene's effects mask: readEffects sets 1 << e
// for the name at e, so reordering this table changes which bit each word sets.
const char* const sceneEffectNames[sceneEffectCount] = {"title-ring", "ring-sphere", "spirals", "chain"};
// The name at g is read as SceneGlide(g + 1), and mark reports the glide word with that value
// minus one; a setting with neither word holds.
const char* const sceneGlideNames[sceneGlideWords] = {"linear", "smooth"};

// Each row's index is the setting's index in a scene's value, glide and settingSpan arrays. min
// and max bound the number as written, while the stored value is that number times 10^scale:
// feedback 0.95 is stored as 95. initial is already in the stored unit.
const SceneSettingInfo sceneSettings[sceneSettingCount] = {
    // name, min, max (the text's unit), scale, initial (the drawing's unit: 95 is 0.95), whole
    {"feedback", 0, 1.27, 2, 95, false},
    {"glow", 0, 12.7, 1, 11, false},
    {"glow-step", -1.28, 1.27, 2, -2, false},
    {"title-axis", 0, 15, 0, 0, true},
    {"sphere-distance", -16, 16, 0, 4, false},
    {"chain-tilt", -3600, 3600, 0, 0, false},
};

namespace {

// readDecimal refuses a number with a seventh digit after the point, so "0.1234567" is not a
// number.
constexpr int maxFractionDigits = 6;

// One pass over a text. words is null when parsing to play and set only by describeSceneLine.
struct Parser {
    SceneTimeline& t;
    const char* text;
    int32_t lineStart;  // offset of the current line's first byte
    int32_t lineEnd;    // offset of its end (the line feed, a comment's #, or the text's end)
    int32_t at;         // the cursor
    // 0 before the first line starts, then counted from 1; errors and warnings report it as
    // written.
    int32_t line;
    std::vector<SceneWord>* words;  // where each word read is told, when asked for (describeSceneLine)
};

bool isBlank(char c)
{
    // '\r' counts as a blank, so a line ending in CR LF ends cleanly.
    return c == ' ' || c == '\t' || c == '\r';
}

bool isWordChar(char c)
{
    // '-', '.' and '+' are word characters so "-1.25" and "ring-sphere" are one word; ',' and ':'
    // are not, so each stands as a word of its own.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '+';
}

void skipBlanks(Parser& p)
{
    // Stops at lineEnd, which is before a comment's '#', so a comment is never stepped into.
    while (p.at < p.lineEnd && isBlank(p.text[p.at]))
        p.at++;
}

// The word at the cursor (letters, digits, - . + _), or one other character; empty at the line's end.
SceneSpan wordAt(const Parser& p)
{
    int32_t end = p.at;
    while (end < p.lineEnd && isWordChar(p.text[end]))
        end++;
    // At a character that is not a word character, such as ',', the word is that one character; at
    // lineEnd the length stays 0, which callers read as the line's end.
    if (end == p.at && p.at < p.lineEnd)
        end++;
    return {p.at, end - p.at};
}

// Tells what the word at `w` was read as, when the words are asked for.
void mark(const Parser& p, SceneWordKind kind, SceneSpan w, int32_t index = 0)
{
    // index carries the effect bit, setting index or glide value; with no words vector nothing is
    // recorded.
    if (p.words)
        p.words->push_back(SceneWord{kind, w.offset, w.offset + w.length, index});
}

bool wordIs(const Parser& p, SceneSpan w, const char* word)
{
    // The length is compared first, so "scenes" does not match "scene", and the text needs no NUL
    // after the word.
    return size_t(w.length) == std::strlen(word) && std::memcmp(p.text + w.offset, word, size_t(w.length)) == 0;
}

// Refuses the text: "line L, column C: " and the reason, with what stood there ("found ...").
bool refuse(Parser& p, int32_t offset, const char* format, ...)
{
    // vsnprintf cuts a longer reason to 179 bytes.
    char reason[180];
    va_list args;
    va_start(args, format);
    std::vsnprintf(reason, sizeof reason, format, args);
    va_end(args);
    // A copy, so the word at the refused offset is read without moving the real cursor.
    Parser at = p;
    at.at = offset;
    const SceneSpan found = wordAt(at);
    char shown[40];
    if (found.length == 0) {
        std::snprintf(shown, sizeof shown, "the line's end");
    } else {
        // Quoted as it stands, cut, with bytes a terminal would act on (a NUL, escapes) as '?'.
        const int32_t n = std::min<int32_t>(found.length, 24);
        int32_t used = 0;
        shown[used++] = '"';
        for (int32_t i = 0; i < n; i++) {
            const auto c = static_cast<unsigned char>(p.text[found.offset + i]);
            shown[used++] = c < 32 || c > 126 ? '?' : char(c);
        }
        std::snprintf(shown + used, sizeof shown - size_t(used), "%s\"", found.length > n ? "..." : "");
    }
    p.t.errorLine = p.line;
    // The column counts bytes from the line's start, from 1.
    p.t.errorColumn = offset - p.lineStart + 1;
    std::snprintf(p.t.error, sizeof p.t.error, "line %d, column %d: %s, found %s", int(p.t.errorLine),
                  int(p.t.errorColumn), reason, shown);
    // Always false, so callers refuse with one `return refuse(...)`.
    return false;
}

void warn(SceneTimeline& t, int32_t line, int32_t column, const char* format, ...)
{
    // Warnings past maxSceneWarnings are only counted; printSceneWarnings reports them as "N more
    // warnings".
    if (t.warningCount >= maxSceneWarnings) {
        t.warningsLeftOut++;
        return;
    }
    SceneWarning& w = t.warnings[t.warningCount++];
    w.line = line;
    w.column = column;
    va_list args;
    va_start(args, format);
    std::vsnprintf(w.message, sizeof w.message, format, args);
    va_end(args);
}

// A whole row number at the cursor: digits only, at most maxSceneRow.
bool readRow(Parser& p, int32_t& row, SceneSpan& span, const char* what)
{
    skipBlanks(p);
    span = wordAt(p);
    int64_t value = 0;
    // An empty word (the line's end) counts as no digits and is refused.
    bool digits = span.length > 0;
    for (int32_t i = 0; i < span.length && digits; i++) {
        const char c = p.text[span.offset + i];
        digits = c >= '0' && c <= '9';
        // The value is capped at maxSceneRow + 1, so a long run of digits cannot overflow and is
        // still caught by the range check below.
        value = std::min<int64_t>(value * 10 + (c - '0'), int64_t(maxSceneRow) + 1);
    }
    if (!digits)
        return refuse(p, span.offset, "expected %s: a song row, a whole number from 0", what);
    if (value > maxSceneRow)
        return refuse(p, span.offset, "expected %s: a song row up to %d", what, int(maxSceneRow));
    row = int32_t(value);
    // The cursor moves past the row only when it was accepted.
    p.at = span.offset + span.length;
    mark(p, SceneWordKind::row, span);
    return true;
}

// "-1.25" as its digits and the count of them after the point; false when the word is not that.
bool readDecimal(const Parser& p, SceneSpan w, int64_t& mantissa, int& fraction)
{
    // "-1.25" gives mantissa -125 and fraction 2; "+3" gives 3 and 0; ".5" gives 5 and 1. A lone
    // sign has no digits and fails.
    int32_t i = 0;
    const bool signedNumber = w.length > 0 && (p.text[w.offset] == '-' || p.text[w.offset] == '+');
    if (signedNumber)
        i++;
    const bool minus = signedNumber && p.text[w.offset] == '-';
    mantissa = 0;
    // -1 means no point seen yet; a second '.' falls through to the digit test and fails.
    fraction = -1;
    int digits = 0;
    for (; i < w.length; i++) {
        const char c = p.text[w.offset + i];
        if (c == '.' && fraction < 0) {
            fraction = 0;
            continue;
        }
        // Twelve digits keep the mantissa below 10^12, exact in a double.
        if (c < '0' || c > '9' || digits >= 12)
            return false;
        mantissa = mantissa * 10 + (c - '0');
        digits++;
        if (fraction >= 0 && ++fraction > maxFractionDigits)
            return false;
    }
    if (digits == 0 || fraction == 0)  // "1." and "." are not numbers
        return false;
    // A number without a point (fraction -1) has no decimals.
    fraction = std::max(fraction, 0);
    if (minus)
        mantissa = -mantissa;
    return true;
}

double pow10(int n)
{
    // Built by repeated multiplication, exact for the small exponents the settings use.
    double x = 1;
    for (int i = 0; i < n; i++)
        x *= 10;
    return x;
}

}  // namespace

double sceneSettingUnit(int setting)
{
    // The factor from the text's unit to the stored unit, e.g. 100 for feedback; setting must
    // index sceneSettings.
    return pow10(sceneSettings[setting].scale);
}

namespace {

// mantissa * 10^(scale - fraction), rounded once: exact whenever the text has no more decimals than the scale.
double scaled(int64_t mantissa, int fraction, int scale)
{
    // 95 with fraction 2 at scale 2 is 95 * 1 = 95; 1234 with fraction 3 at scale 1 is 1234 / 100
    // = 12.34.
    return fraction <= scale ? double(mantissa) * pow10(scale - fraction) : double(mantissa) / pow10(fraction - scale);
}

bool readEffects(Parser& p, Scene& scene)
{
    // The effects span starts at the first word and grows to cover the last effect word read.
    skipBlanks(p);
    scene.effectsSpan = {p.at, 0};
    const char* const expected = "expected the scene's effects (title-ring, ring-sphere, spirals, chain) or none";
    bool none = false;
    int words = 0;
    for (;;) {
        skipBlanks(p);
        const SceneSpan w = wordAt(p);
        // A comma ends the effects without being consumed; readSceneLine reads it as the settings'
        // separator.
        if (w.length == 0 || p.text[w.offset] == ',')
            break;
        int bit = -1;
        for (int e = 0; e < sceneEffectCount; e++)
            if (wordIs(p, w, sceneEffectNames[e]))
                bit = e;
        if (wordIs(p, w, "none")) {
            if (words > 0)
                return refuse(p, w.offset, "none stands alone: expected another effect, a comma or the line's end");
            none = true;
        } else if (bit < 0) {
            return refuse(p, w.offset, "%s", expected);
        } else if (none) {
            return refuse(p, w.offset, "none stands alone: expected a comma or the line's end");
        } else if (scene.effects & (1u << bit)) {
            return refuse(p, w.offset, "%s is named twice: expected another effect, a comma or the line's end",
                          sceneEffectNames[bit]);
        }
        // "none" leaves the mask 0 and is marked with index -1.
        if (bit >= 0)
            scene.effects = uint8_t(scene.effects | (1u << bit));
        mark(p, SceneWordKind::effect, w, bit);
        words++;
        p.at = w.offset + w.length;
        scene.effectsSpan.length = p.at - scene.effectsSpan.offset;
    }
    // No effect word at all, as in "scene 0:" or "scene 0: , glow 1", is refused.
    if (words == 0)
        return refuse(p, p.at, "%s", expected);
    return true;
}

bool readSetting(Parser& p, Scene& scene)
{
    skipBlanks(p);
    const SceneSpan name = wordAt(p);
    int setting = -1;
    for (int s = 0; s < sceneSettingCount; s++)
        if (wordIs(p, name, sceneSettings[s].name))
            setting = s;
    if (setting < 0)
        return refuse(p, name.offset,
                      "expected a setting (feedback, glow, glow-step, title-axis, sphere-distance, chain-tilt)");
    const SceneSettingInfo& info = sceneSettings[setting];
    // Scene{} zeroes every span when the line starts, so a non-empty span means this line already
    // set the setting.
    if (scene.settingSpan[setting].length > 0)
        return refuse(p, name.offset, "%s is set twice in this scene", info.name);
    mark(p, SceneWordKind::setting, name, setting);
    p.at = name.offset + name.length;
    skipBlanks(p);
    const SceneSpan number = wordAt(p);
    int64_t mantissa;
    int fraction;
    char range[80];
    std::snprintf(range, sizeof range, "%s from %g to %g", info.whole ? "a whole number" : "a number", info.min,
                  info.max);
    if (!readDecimal(p, number, mantissa, fraction))
        return refuse(p, number.offset, "expected %s's value, %s", info.name, range);
    // The range is checked in the text's unit (scale 0): "glow 12.8" exceeds 12.7 and is refused.
    const double value = scaled(mantissa, fraction, 0);
    // A whole setting refuses any point, so "title-axis 3.0" (fraction 1) is refused as well as
    // "3.5".
    if ((info.whole && fraction > 0) || !(value >= info.min && value <= info.max))
        return refuse(p, number.offset, "expected %s's value, %s", info.name, range);
    // Stored in the drawing's unit: "feedback 0.95" becomes 95.
    scene.value[setting] = scaled(mantissa, fraction, info.scale);
    mark(p, SceneWordKind::value, number, setting);
    p.at = number.offset + number.length;
    skipBlanks(p);
    const SceneSpan glide = wordAt(p);
    scene.glide[setting] = SceneGlide::hold;
    for (int g = 0; g < sceneGlideWords; g++)
        if (wordIs(p, glide, sceneGlideNames[g]))
            scene.glide[setting] = SceneGlide(g + 1);
    if (scene.glide[setting] != SceneGlide::hold) {
        scene.glides = true;
        mark(p, SceneWordKind::glide, glide, int32_t(scene.glide[setting]) - 1);
        p.at = glide.offset + glide.length;
    } else if (glide.length > 0 && p.text[glide.offset] != ',') {
        return refuse(p, glide.offset, "expected linear, smooth, a comma or the line's end after %s's value",
                      info.name);
    }
    // The span runs from the name to the end of the value, or of the glide word when one was read.
    scene.settingSpan[setting] = {name.offset, p.at - name.offset};
    // Above 100 in the stored unit is above 1 as written.
    if (setting == settingFeedback && scene.value[setting] > 100)
        warn(p.t, p.line, name.offset - p.lineStart + 1,
             "feedback above 1 brightens the trails every frame, until the picture saturates to white");
    return true;
}

bool readSceneLine(Parser& p)
{
    if (p.t.count >= maxScenes)
        return refuse(p, p.at, "at most %d scenes: expected no further scene line", int(maxScenes));
    Scene& scene = p.t.scenes[p.t.count];
    // Settings this line does not set inherit the values of the scene written before it, not the
    // one before it by row.
    scene = Scene{};
    scene.line = p.line;
    scene.lineOffset = p.lineStart;
    // What it does not set holds: the scene before's values, or the first values.
    for (int k = 0; k < sceneSettingCount; k++)
        scene.value[k] = p.t.count > 0 ? p.t.scenes[p.t.count - 1].value[k] : sceneSettings[k].initial;
    if (!readRow(p, scene.startRow, scene.rowSpan, "the row where the scene starts"))
        return false;
    skipBlanks(p);
    if (p.at >= p.lineEnd || p.text[p.at] != ':')
        return refuse(p, p.at, "expected a colon after the scene's row");
    mark(p, SceneWordKind::separator, {p.at, 1});
    p.at++;
    if (!readEffects(p, scene))
        return false;
    for (;;) {
        skipBlanks(p);
        if (p.at >= p.lineEnd)
            break;
        if (p.text[p.at] != ',')
            return refuse(p, p.at, "expected a comma before the next setting, or the line's end");
        mark(p, SceneWordKind::separator, {p.at, 1});
        p.at++;
        if (!readSetting(p, scene))
            return false;
    }
    // The count grows only after the whole line was read, so a refused line leaves no scene
    // behind.
    p.t.count++;
    return true;
}

bool readEndLine(Parser& p)
{
    // endLine is 0 until an end line is read, since line numbers start at 1.
    if (p.t.endLine > 0)
        return refuse(p, p.lineStart, "one end line (the first is line %d): expected a scene line or a comment",
                      int(p.t.endLine));
    skipBlanks(p);
    if (p.at >= p.lineEnd || p.text[p.at] != ':')
        return refuse(p, p.at, "expected a colon after end");
    mark(p, SceneWordKind::separator, {p.at, 1});
    p.at++;
    skipBlanks(p);
    const SceneSpan w = wordAt(p);
    if (wordIs(p, w, "song")) {
        // -1 stands for "end: song"; sceneEndRow turns it into the song's length.
        p.t.endRow = -1;
        p.t.endSpan = w;
        mark(p, SceneWordKind::row, w, -1);
        p.at = w.offset + w.length;
    } else if (!readRow(p, p.t.endRow, p.t.endSpan, "the row where the timeline ends, or song")) {
        return false;
    }
    p.t.endLine = p.line;
    skipBlanks(p);
    // Anything after the end row, other than a comment, refuses the line.
    if (p.at < p.lineEnd)
        return refuse(p, p.at, "expected the line's end after the end row");
    return true;
}

// What is legal but probably a mistake, once the whole text is read.
void lintTimeline(SceneTimeline& t)
{
    const auto column = [](const Scene& s, SceneSpan at) { return at.offset - s.lineOffset + 1; };
    for (int32_t i = 0; i < t.count; i++) {
        const Scene& s = t.scenes[i];
        // sceneAt falls back to the first scene written before any start has come, so a later
        // first start does not delay it.
        if (i == 0 && s.startRow > 0)
            warn(t, s.line, column(s, s.rowSpan), "the first scene starts at row %d, yet it is shown from the start", int(s.startRow));
        if (i > 0 && s.startRow == t.scenes[i - 1].startRow)
            warn(t, s.line, column(s, s.rowSpan), "a second scene at row %d: the one on line %d is never shown", int(s.startRow),
                 int(t.scenes[i - 1].line));
        else if (i > 0 && s.startRow < t.scenes[i - 1].startRow)
            warn(t, s.line, column(s, s.rowSpan),
                 "this scene starts at row %d, before the one above it (row %d): starts should rise, since the "
                 "last scene written that has started is the one shown",
                 int(s.startRow), int(t.scenes[i - 1].startRow));
        if (t.endRow >= 0 && s.startRow >= t.endRow)
            warn(t, s.line, column(s, s.rowSpan), "this scene starts at row %d, at or after the end (row %d): it is never shown",
                 int(s.startRow), int(t.endRow));
        for (int k = 0; k < sceneSettingCount; k++) {
            if (s.glide[k] == SceneGlide::hold)
                continue;
            // The glide target is the next scene in text order, as in sceneAt, and it must start
            // later to be glided to.
            if (i + 1 == t.count || t.scenes[i + 1].startRow <= s.startRow)
                warn(t, s.line, column(s, s.settingSpan[k]), "%s glides, but no later scene follows to glide to: it holds",
                     sceneSettings[k].name);
        }
    }
}

}  // namespace

namespace {

// The lines of `text` read, and the whole text checked when `whole`; each word read told to
// `words` when given.
bool readScenes(SceneTimeline& t, const char* text, int32_t length, bool whole, std::vector<SceneWord>* words)
{
    // Every result field is reset, since describeSceneLine reuses one timeline for each line it
    // reads.
    t.valid = false;
    t.count = 0;
    t.endRow = 0;
    t.endLine = 0;
    t.endSpan = {0, 0};
    t.warningCount = 0;
    t.warningsLeftOut = 0;
    t.error[0] = '\0';
    t.errorLine = t.errorColumn = 0;
    Parser p{t, text, 0, 0, 0, 0, words};
    if (length < 0 || length > maxSceneBytes) {
        std::snprintf(t.error, sizeof t.error, "larger than %d KiB, which no scene text comes near",
                      int(maxSceneBytes / 1024));
        return false;
    }
    for (int32_t start = 0; start < length;) {
        int32_t end = start;
        while (end < length && text[end] != '\n')
            end++;
        p.line++;
        p.lineStart = p.at = start;
        p.lineEnd = end;
        // Scanning backward leaves lineEnd at the first '#'; a NUL anywhere in the line, comment
        // included, is refused.
        for (int32_t i = end - 1; i >= start; i--) {
            if (text[i] == '\0')
                return refuse(p, i, "a NUL byte: expected text");
            if (text[i] == '#')
                p.lineEnd = i;
        }
        skipBlanks(p);
        if (p.at < p.lineEnd) {
            const SceneSpan head = wordAt(p);
            p.at = head.offset + head.length;
            if (wordIs(p, head, "scene") || wordIs(p, head, "end"))
                mark(p, SceneWordKind::head, head, wordIs(p, head, "end"));
            if (wordIs(p, head, "scene")) {
                if (!readSceneLine(p))
                    return false;
            } else if (wordIs(p, head, "end")) {
                if (!readEndLine(p))
                    return false;
            } else {
                return refuse(p, head.offset, "expected a scene line (scene ROW: EFFECTS, ...), an end line "
                                              "(end: ROW or end: song) or a comment");
            }
        }
        // A text ending in a line feed adds no empty last line.
        start = end + 1;
    }
    // A single line read for the editors skips the whole-text checks, lint and ordering, and
    // leaves valid false.
    if (!whole)
        return true;
    // Missing lines are reported on the line past the last, column 1.
    p.line++;
    p.lineStart = p.at = p.lineEnd = length;
    if (t.count == 0)
        return refuse(p, length, "a timeline needs a scene: expected a scene line (scene ROW: EFFECTS, ...)");
    if (t.endLine == 0)
        return refuse(p, length, "a timeline needs its end: expected an end line (end: ROW or end: song)");
    lintTimeline(t);
    for (int32_t i = 0; i < t.count; i++)
        t.byStart[i] = i;
    // Stable, so scenes with equal starts keep their text order.
    std::stable_sort(t.byStart, t.byStart + t.count,
                     [&t](int32_t a, int32_t b) { return t.scenes[a].startRow < t.scenes[b].startRow; });
    for (int32_t k = 0; k < t.count; k++)
        t.shownFrom[k] = k > 0 ? std::max(t.shownFrom[k - 1], t.byStart[k]) : t.byStart[k];
    t.valid = true;
    return true;
}

}  // namespace

bool parseScenes(SceneTimeline& t, const char* text, int32_t length)
{
    return readScenes(t, text, length, true, nullptr);
}

bool describeSceneLine(SceneTimeline& scratch, const char* line, int32_t length, std::vector<SceneWord>& words)
{
    words.clear();
    // comment is the first '#', or the line's end when there is none.
    int32_t end = 0, comment = -1;
    for (; end < length && line[end] != '\n'; end++)
        if (line[end] == '#' && comment < 0)
            comment = end;
    if (comment < 0)
        comment = end;
    const bool read = readScenes(scratch, line, end, false, &words);
    if (!read) {
        // errorColumn counts from 1 in this one-line text; from is the refused byte, clamped to
        // 0..end.
        int32_t from = std::min(std::max(scratch.errorColumn - 1, 0), end);
        // Only a NUL inside the comment is refused after the comment starts.
        if (from > comment) {  // a byte of the comment (a NUL): nothing before it was read
            words.push_back(SceneWord{SceneWordKind::comment, comment, from, 0});
            words.push_back(SceneWord{SceneWordKind::refused, from, end, 0});
            return false;
        }
        // "scene 4" is refused at column 8, so from is 7, equal to comment; moving it to 6 marks
        // the "4" as refused.
        if (from == comment && from > 0)
            from--;  // refused where the line ends (a colon missing): its last character shows it
        // Words reaching the refused byte are cut there, and those left empty are dropped.
        for (SceneWord& w : words)
            w.to = std::min(w.to, from);
        words.erase(std::remove_if(words.begin(), words.end(), [](const SceneWord& w) { return w.to <= w.from; }),
                    words.end());
        if (comment > from)
            words.push_back(SceneWord{SceneWordKind::refused, from, comment, 0});
    }
    // The comment is reported last, whether the line was taken or refused.
    if (comment < end)
        words.push_back(SceneWord{SceneWordKind::comment, comment, end, 0});
    return read;
}

int32_t sceneEndRow(const SceneTimeline& t, int64_t songRows)
{
    if (t.endRow >= 0)
        return t.endRow;
    // A negative song length, from a track that loops, gives -1; a longer song is capped at
    // INT32_MAX.
    return songRows < 0 ? -1 : int32_t(std::min<int64_t>(songRows, INT32_MAX));
}

SceneFrame sceneAt(const SceneTimeline& t, double row)
{
    // The last place in rising starts whose start has come.
    int32_t low = 0, high = t.count;
    // Finds the count of places in byStart whose start is at or before row; with starts 0, 32 and
    // 64 and row 40 that count is 2.
    while (low < high) {
        const int32_t middle = (low + high) / 2;
        if (t.scenes[t.byStart[middle]].startRow <= row)
            low = middle + 1;
        else
            high = middle;
    }
    // Before any start has come, the first scene written is shown.
    const int32_t shown = low > 0 ? t.shownFrom[low - 1] : 0;
    const Scene& s = t.scenes[shown];
    SceneFrame f{&s, s.effects, {}};
    std::copy(std::begin(s.value), std::end(s.value), f.value);
    // The glide target is the next scene in text order, not the next by row.
    const Scene* next = shown + 1 < t.count ? &t.scenes[shown + 1] : nullptr;
    if (!s.glides || !next || next->startRow <= s.startRow)
        return f;
    for (int k = 0; k < sceneSettingCount; k++) {
        if (s.glide[k] == SceneGlide::hold)
            continue;
        // With starts 0 and 64 at row 16, x is 0.25: linear takes 95 toward 50 to 83.75; smooth
        // bends x to 0.15625.
        double x = (row - s.startRow) / double(next->startRow - s.startRow);
        // Clamped to 0..1, so a row past the next start holds the next scene's value.
        x = x < 0 ? 0 : x > 1 ? 1 : x;
        if (s.glide[k] == SceneGlide::smooth)
            x = x * x * (3 - 2 * x);
        f.value[k] = s.value[k] + (next->value[k] - s.value[k]) * x;
    }
    return f;
}

const SceneTimeline& demoTimeline()
{
    // Parsed on first use; a build whose own text is refused is stopped by the tests, and draws
    // its first scene as the values before any scene meanwhile.
    static SceneTimeline* const timeline = [] {
        static SceneTimeline parsed;
        parseScenes(parsed, embeddedScenes, int32_t(std::strlen(embeddedScenes)));
        return &parsed;
    }();
    return *timeline;
}
