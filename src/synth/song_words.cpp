// The song parser's reading of a line (fields, numbers, notes, waves, heads), and the description
// of a line that editors show: both from the same rules.
// SPDX-License-Identifier: MIT
#include "song_reading.h"

#include <cstring>
#include <string>

// waveNamed compares a field against these names in this order, and the matching position is the
// wave number it returns.
const char* const waveNames[4] = {"kantti", "sini", "saha", "kohina"};
const char* const instrumentFieldNames[instrumentFieldCount] = {
    "wave", "attack", "decay", "sustain", "release", "modulation", "sweep", "pan", "smoothing"};

// When only separators remain, the cursor is left on the terminating NUL, so every later call also
// returns nullptr.
char* cutField(char*& cursor, char separator)
{
    char* p = cursor;
    while (*p == separator)
        p++;
    if (!*p) {
        cursor = p;
        return nullptr;
    }
    char* const start = p;
    while (*p && *p != separator)
        p++;
    // Only a separator is overwritten. At the string's end p stays on the NUL, so the next call
    // finds nothing.
    if (*p)
        *p++ = '\0';
    cursor = p;
    return start;
}

bool readSongNumber(const char* text, int32_t* value, bool* whole)
{
    // Spaces and carriage returns are not skipped here; describeSongLine strips them from the line
    // before any field reaches this.
    while (*text == '\t' || *text == '\n' || *text == '\v' || *text == '\f')
        text++;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        text++;
    int64_t magnitude = 0;
    const char* const digits = text;
    for (; *text >= '0' && *text <= '9'; text++) {
        magnitude = magnitude * 10 + (*text - '0');
        // The bound is 2147483648. "-2147483648" passes and becomes INT32_MIN, while "2147483648"
        // passes here but fails the INT32_MAX test below. Checking at every digit keeps a long run
        // of digits from overflowing the 64-bit sum.
        if (magnitude > -int64_t(INT32_MIN))  // the most a sign can still bring into range
            return false;
    }
    // "12a" gives 12 with whole false. "" or "-" gives 0 with whole false, yet the call still
    // returns true.
    if (whole)
        *whole = text > digits && !*text;
    const int64_t v = negative ? -magnitude : magnitude;
    if (v > INT32_MAX)
        return false;
    *value = int32_t(v);
    return true;
}

// The note table's place of a pattern field, or -1.
static int noteIndex(const char* field)
{
    // The table ends at the first name that begins with '0'; that entry is never compared.
    for (int i = 0; noteTable.names[i][0] != '0'; i++)
        if (std::strcmp(field, noteTable.names[i]) == 0)
            return i;
    return -1;
}

int32_t lookupNote(const char* field)
{
    const int i = noteIndex(field);
    // An unknown field reads as 0, the same value as an empty row.
    return i < 0 ? 0 : noteTable.values[i];
}

int waveNamed(const char* field)
{
    for (int w = 0; w < 4; w++)
        if (std::strcmp(field, waveNames[w]) == 0)
            return w;
    return -1;
}

SongLineKind songLineKind(const char* head)
{
    if (std::strcmp(head, "bpm") == 0)
        return SongLineKind::tempo;
    // Apart from "bpm", only the first letter decides the kind, so "p7" and "pattern" are both
    // patterns. Callers read the number from head + 1.
    switch (head[0]) {
    case 'i':
        return SongLineKind::instrument;
    case 'p':
        return SongLineKind::pattern;
    case 't':
        return SongLineKind::track;
    default:
        return SongLineKind::other;
    }
}

SongLineKind describeSongLine(const char* line, int32_t length, int32_t linesBefore, std::vector<SongWord>& words)
{
    words.clear();
    // The line without blanks, as the parser reads it, and where each byte kept stood.
    std::string text;
    std::vector<int32_t> kept;
    // kept maps each byte of text to its offset in line, so word spans point into the unstripped
    // line.
    for (int32_t i = 0; i < length && line[i] && line[i] != '\n'; i++)
        if (line[i] != ' ' && line[i] != '\r') {
            text.push_back(line[i]);
            kept.push_back(i);
        }
    if (text.empty())
        return SongLineKind::blank;
    char* const start = &text[0];
    // A word from `field` to its end (from `from` when given: a head or entry with its letter).
    auto add = [&](SongWordKind kind, const char* field, int32_t index = 0, int32_t value = 0, bool whole = false,
                   bool fits = true, const char* from = nullptr) {
        // first and last are offsets in text, turned into line offsets through kept, with the end
        // exclusive. For the line "p 1:", text is "p1:" and kept is {0,2,3}. The head word runs
        // from offset 0 to 1 in text, so it covers 0..3 in line.
        const size_t first = size_t((from ? from : field) - start), last = size_t(field - start) + std::strlen(field) - 1;
        words.push_back(SongWord{kind, kept[first], kept[last] + 1, index, value, whole, fits});
    };
    // Blank lines are already answered above, so only a non-blank line past the limit is reported
    // unread.
    if (linesBefore >= maxSongLines)
        return SongLineKind::unread;
    if (text[0] == '#') {
        add(SongWordKind::comment, start);
        return SongLineKind::comment;
    }
    char* cursor = start;
    const char* head = cutField(cursor, ':');
    SongLineKind kind = SongLineKind::other;
    // A line of nothing but colons has no head; kind stays other and the default case returns
    // other.
    if (head && (kind = songLineKind(head)) == SongLineKind::other)
        add(SongWordKind::otherHead, head);
    // A number field: its value, whether it is one, whether it fits in `count` (0: any).
    auto number = [&](SongWordKind wordKind, const char* field, int32_t index, int32_t count = 0,
                      const char* from = nullptr) {
        int32_t value = 0;
        bool whole = false;
        const bool fits = readSongNumber(field, &value, &whole);
        // A number fits only if it parsed and, when count is given, lies in 0..count-1.
        add(wordKind, field, index, value, whole, fits && (count == 0 || (value >= 0 && value < count)), from);
    };
    switch (kind) {
    case SongLineKind::tempo: {
        add(SongWordKind::head, head, 0, 0, true);  // nothing to misread in it
        if (const char* field = cutField(cursor, ':')) {
            int32_t bpm = 0;
            bool whole = false;
            const bool fits = readSongNumber(field, &bpm, &whole);
            // The row length in frames is carried in index only when the number parsed.
            add(SongWordKind::tempo, field, fits ? tempoRowFrames(deviceRate, bpm) : 0, bpm, whole, fits);
        }
        break;
    }
    case SongLineKind::instrument: {
        number(SongWordKind::head, head + 1, 0, channelSlots, head);
        const char* wave = cutField(cursor, ',');
        if (wave) {
            const int w = waveNamed(wave);
            add(w < 0 ? SongWordKind::unknownWave : SongWordKind::wave, wave, fieldWave, w);
        }
        int f = fieldAttack;
        // The other fields are read only after a wave field, numbered upward from fieldAttack. Any
        // field past instrumentFieldCount is marked extra.
        for (const char* field; wave && (field = cutField(cursor, ',')); f++)
            if (f < instrumentFieldCount)
                number(SongWordKind::instrumentField, field, f);
            else
                add(SongWordKind::extraField, field, f);
        break;
    }
    case SongLineKind::pattern: {
        number(SongWordKind::head, head + 1, 0, patternCount, head);
        for (const char* field; (field = cutField(cursor, ','));) {
            const int i = noteIndex(field);
            const int32_t value = i < 0 ? 0 : noteTable.values[i];
            add(i < 0 ? SongWordKind::emptyRow : value > 0 ? SongWordKind::note : SongWordKind::command, field, i, value);
            // A two-slot command consumes the next field as its argument, so that field is not
            // read as a row.
            if (rowSlots(value) == 2)
                if (const char* argument = cutField(cursor, ','))
                    number(SongWordKind::commandArgument, argument, value);
        }
        break;
    }
    case SongLineKind::track: {
        number(SongWordKind::head, head + 1, 0, channelSlots, head);
        for (const char* field; (field = cutField(cursor, ','));)
            if (std::strcmp(field, "loop") == 0)
                add(SongWordKind::loop, field);
            else  // the character before the number is skipped, whatever it is
                number(SongWordKind::patternEntry, field + 1, 0, patternCount, field);
        break;
    }
    default:
        return SongLineKind::other;
    }
    // The colons and commas the parser cut at, between the fields.
    std::vector<SongWord> all;
    size_t next = 0;
    for (int32_t i = 0; i < length && line[i] && line[i] != '\n'; i++) {
        // Words are stored in line order. Each word that ends at or before i is moved across
        // first, and a colon or comma outside every word becomes a separator.
        while (next < words.size() && words[next].to <= i)
            all.push_back(words[next++]);
        const bool inWord = next < words.size() && words[next].from <= i;
        if (!inWord && (line[i] == ':' || line[i] == ','))
            all.push_back(SongWord{SongWordKind::separator, i, i + 1, 0, 0, false, true});
    }
    // Words that end beyond the scanned bytes are appended last, keeping their order.
    all.insert(all.end(), words.begin() + long(next), words.end());
    words.swap(all);
    return kind;
}
