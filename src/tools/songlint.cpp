// Song warnings: reads a song text the way the parser cuts it and names what looks like a mistake.
// SPDX-License-Identifier: MIT
#include "songlint.h"

#include "synth.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace {

const char* const instrumentFields[9] = {"wave", "attack", "decay", "sustain", "release",
                                         "modulation", "sweep", "pan", "smoothing"};

struct Linter {
    std::vector<SongWarning> warnings;
    int line = 0;
    int wave = 0;                              // carried from one instrument line to the next
    int patternLine[patternCount] = {};        // the last line defining each pattern, 0 for none
    int trackLine[channelSlots] = {};          // the same for tracks
    bool trackEmpty[channelSlots] = {};        // the last line of the track has no entries
    bool trackHeadWarned[channelSlots] = {};   // its head was already reported as not a number
    std::vector<int> trackPatterns[channelSlots];  // what each track plays before its loop

    void warn(const std::string& message) { warnings.push_back({line, message}); }
};

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

std::string lower(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Fields as strtok gives them: the text between separators, no empty ones.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> fields;
    size_t at = 0;
    while ((at = text.find_first_not_of(separator, at)) != std::string::npos) {
        const size_t end = std::min(text.find(separator, at), text.size());
        fields.push_back(text.substr(at, end - at));
        at = end;
    }
    return fields;
}

// What atoi reads (white space, a sign, digits), and whether that is the whole field.
long long readNumber(const std::string& text, bool* whole)
{
    size_t i = text.find_first_not_of("\t\n\v\f");
    if (i == std::string::npos)
        i = text.size();
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        i++;
    const size_t digits = i;
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); i++)
        value = std::min(value * 10 + (text[i] - '0'), (long long)INT_MAX + 1);
    *whole = i > digits && i == text.size();
    return negative ? -value : value;
}

int lookupName(const std::string& field)
{
    for (int i = 0; noteTable.names[i][0] != '0'; i++)
        if (field == noteTable.names[i])
            return i;
    return -1;
}

bool isNoteName(const std::string& name)
{
    const int i = lookupName(name);
    return i >= 0 && noteTable.values[i] >= 0;
}

int editDistance(const std::string& a, const std::string& b)
{
    std::vector<int> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); j++)
        row[j] = int(j);
    for (size_t i = 1; i <= a.size(); i++) {
        int diagonal = row[0];
        row[0] = int(i);
        for (size_t j = 1; j <= b.size(); j++) {
            const int above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// A letter, then '#', 'b' or '-' at most, then an octave: a note written some other way.
// Gives the hint after the message, or false when the token does not look like a note.
bool noteHint(const std::string& token, std::string* hint)
{
    if (token.empty() || !std::isalpha(static_cast<unsigned char>(token[0])))
        return false;
    size_t i = 1;
    char mark = 0;
    if (token.size() > 2 && (token[1] == '#' || token[1] == 'b' || token[1] == '-'))
        mark = token[i++];
    if (i == token.size() || token.find_first_not_of("0123456789", i) != std::string::npos)
        return false;
    const char letter = char(std::tolower(static_cast<unsigned char>(token[0])));
    const int octave = std::atoi(token.c_str() + i);
    if (letter < 'a' || letter > 'g') {
        *hint = "";
        return true;
    }
    const bool sharp = mark == '#' || (mark == 0 && std::isupper(static_cast<unsigned char>(token[0])));
    std::string reason, suggestion;
    const std::string o = std::to_string(octave);
    if (sharp && (letter == 'e' || letter == 'b')) {
        reason = "E and B have no sharp";
        suggestion = letter == 'e' ? "f" + o : "c" + std::to_string(octave + 1);
    } else if (sharp) {
        reason = mark == '#' ? "a sharp is written as the uppercase letter" : "";
        suggestion = std::string(1, char(std::toupper(letter))) + o;
    } else if (mark == 'b') {
        reason = "a flat is written as the sharp below";
        static const char* const below = "GA*CD*F";  // the sharp under a..g; c and f have none
        if (letter == 'c')
            suggestion = "b" + std::to_string(octave - 1);
        else if (letter == 'f')
            suggestion = "e" + o;
        else
            suggestion = std::string(1, below[letter - 'a']) + o;
    } else if (mark == '-') {
        suggestion = std::string(1, token[0]) + o;
    }
    if (octave < 1 || octave > 6)
        *hint = ": octaves run from 1 to 6";
    else if (isNoteName(suggestion))
        *hint = (reason.empty() ? " (" : ": " + reason + " (") + "did you mean " + suggestion + "?)";
    else
        *hint = reason.empty() ? "" : ": " + reason;
    return true;
}

// A command misspelt, in another case, or with its argument glued on: "Echo1", "vol50", "stp".
bool commandHint(const std::string& token, std::string* hint)
{
    size_t letters = 0;
    while (letters < token.size() && std::isalpha(static_cast<unsigned char>(token[letters])))
        letters++;
    const std::string word = lower(token.substr(0, letters)), rest = token.substr(letters);
    if (word.size() < 3)
        return false;
    const bool digits = !rest.empty() && rest.find_first_not_of("0123456789") == std::string::npos;
    for (const char* command : {"echo", "stop", "vol", "sld"}) {
        if (editDistance(word, command) > 1 && word.compare(0, std::strlen(command), command) != 0)
            continue;
        std::string suggestion = command;
        if (suggestion == "echo")
            suggestion = rest == "1" || rest == "0" ? "echo" + rest : "echo1 or echo0";
        else if ((suggestion == "vol" || suggestion == "sld") && digits)
            suggestion += "," + rest;
        *hint = " (did you mean " + suggestion + "?)";
        return true;
    }
    return false;
}

void checkNumber(Linter& lint, const std::string& what, const std::string& field)
{
    bool whole;
    const long long value = readNumber(field, &whole);
    if (!whole)
        lint.warn(what + ", " + quoted(field) + ", is not a number: it reads as " + std::to_string(value));
}

// A word or a number (a wave's index, say) is meant as a wave; "-" or "x" only keeps the last one.
bool meantAsWave(const std::string& field)
{
    const auto letters = std::count_if(field.begin(), field.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
    bool number;
    readNumber(field, &number);
    return letters >= 2 || number;
}

void lintInstrument(Linter& lint, int n, const std::string& body)
{
    const std::vector<std::string> fields = split(body, ',');
    if (fields.empty())
        return;
    int named = -1;
    for (int w = 0; w < 4; w++)
        if (fields[0] == waveNames[w])
            named = w;
    const std::string name = "instrument " + std::to_string(n);
    if (named >= 0) {
        lint.wave = named;
    } else if (meantAsWave(fields[0])) {
        std::string names;
        for (const char* wave : waveNames)
            names += (names.empty() ? "" : ", ") + std::string(wave);
        lint.warn(quoted(fields[0]) + " is not a wave (" + names + "): " + name + " keeps the wave in force, " +
                  waveNames[lint.wave]);
    }
    for (size_t i = 1; i < fields.size() && i < 9; i++)
        checkNumber(lint, std::string("the ") + instrumentFields[i] + " of " + name, fields[i]);
    if (fields.size() > 9)
        lint.warn(name + " has " + std::to_string(fields.size()) + " fields: those after the 9th (smoothing) are ignored");
}

void lintPattern(Linter& lint, int n, const std::string& body)
{
    const std::vector<std::string> fields = split(body, ',');
    for (size_t k = 0; k < fields.size(); k++) {
        const int name = lookupName(fields[k]);
        if (name >= 0) {
            const int32_t value = noteTable.values[name];
            if ((value == cmdVol || value == cmdSld) && ++k < fields.size())
                checkNumber(lint, std::string("the argument of ") + noteTable.names[name], fields[k]);
            continue;
        }
        std::string hint;
        if (noteHint(fields[k], &hint) || commandHint(fields[k], &hint))
            lint.warn(quoted(fields[k]) + " is not a note or command and plays as an empty row" + hint);
    }
    lint.patternLine[n] = lint.line;
}

void lintTrack(Linter& lint, int n, const std::string& body)
{
    const std::vector<std::string> entries = split(body, ',');
    const std::string name = "track " + std::to_string(n);
    std::vector<int>& played = lint.trackPatterns[n];
    played.clear();
    bool looped = false;
    for (const std::string& entry : entries) {
        if (entry == "loop") {
            if (!looped && &entry != &entries.back())
                lint.warn("the entries after loop in " + name + " never play");
            looped = true;
            continue;
        }
        bool whole;
        const long long pattern = readNumber(entry.substr(1), &whole);
        const std::string reads = "entry " + quoted(entry) + " of " + name + " reads as pattern " + std::to_string(pattern);
        if (std::isdigit(static_cast<unsigned char>(entry[0])))
            lint.warn(reads + ": the first character is skipped (write p" + entry + ")");
        else if (lower(entry) == "loop")
            lint.warn(reads + " (did you mean loop?)");
        else if (!whole)
            lint.warn(reads);
        if (!looped && pattern >= 0 && pattern < patternCount)
            played.push_back(int(pattern));
    }
    lint.trackLine[n] = lint.line;
    lint.trackEmpty[n] = entries.empty();
}

void lintLine(Linter& lint, const std::string& text)
{
    if (text[0] == '#')
        return;
    const size_t start = text.find_first_not_of(':');
    if (start == std::string::npos)
        return;
    const size_t end = std::min(text.find(':', start), text.size());
    const std::string head = text.substr(start, end - start);
    const std::string body = end < text.size() ? text.substr(end + 1) : "";

    if (head == "bpm") {
        const std::vector<std::string> tempo = split(body, ':');
        if (!tempo.empty())
            checkNumber(lint, "the tempo", tempo[0]);
        return;
    }
    const bool capital = std::string("IPT").find(head[0]) != std::string::npos && head.size() > 1 &&
                         std::isdigit(static_cast<unsigned char>(head[1]));
    if (capital || (lower(head).compare(0, 3, "bpm") == 0)) {
        lint.warn("the head " + quoted(head) + " is not one of bpm, iN, pN or tN: the line is ignored");
        return;
    }
    const char kind = head[0];
    if (kind != 'i' && kind != 'p' && kind != 't')
        return;
    bool whole;
    const long long n = readNumber(head.substr(1), &whole);
    const char* kindName = kind == 'i' ? "instrument" : kind == 'p' ? "pattern" : "track";
    if (n < 0 || n >= (kind == 'p' ? patternCount : channelSlots))
        return;  // the parser refuses the song
    if (!whole) {
        lint.warn("the head " + quoted(head) + " is not " + kind + " and a number: the line reads as " + kindName +
                  " " + std::to_string(n));
        if (kind == 't')
            lint.trackHeadWarned[n] = true;
    }
    if (kind == 'i')
        lintInstrument(lint, int(n), body);
    else if (kind == 'p')
        lintPattern(lint, int(n), body);
    else
        lintTrack(lint, int(n), body);
}

// Tracks play from 1 up to the first one missing or without entries; patterns only through them.
void lintPlayOrder(Linter& lint)
{
    int firstSilent = 1;
    while (firstSilent < channelSlots && lint.trackLine[firstSilent] && !lint.trackEmpty[firstSilent])
        firstSilent++;
    const std::string gap = "track " + std::to_string(firstSilent) +
                            (lint.trackLine[firstSilent] ? " has no entries" : " is missing");
    bool anyTrack = false;
    for (int n = 0; n < channelSlots; n++) {
        if (!lint.trackLine[n] || lint.trackEmpty[n])
            continue;
        anyTrack = true;
        lint.line = lint.trackLine[n];
        if (n == 0 && !lint.trackHeadWarned[0])
            lint.warn("track 0 never plays: tracks are numbered from 1");
        else if (n > firstSilent)
            lint.warn("track " + std::to_string(n) + " never plays: tracks play from 1 up to the first gap, and " + gap);
    }
    if (firstSilent == 1) {
        if (!anyTrack) {
            lint.line = 0;
            lint.warn("no track plays, so the song is silent: tracks are lines t1, t2, ...");
        }
        return;  // every pattern is unplayed then; the track warnings say why
    }
    std::set<int> played;
    for (int n = 1; n < firstSilent; n++)
        played.insert(lint.trackPatterns[n].begin(), lint.trackPatterns[n].end());
    for (int p = 0; p < patternCount; p++) {
        if (lint.patternLine[p] && !played.count(p)) {
            lint.line = lint.patternLine[p];
            lint.warn("pattern " + std::to_string(p) + " is never played");
        }
    }
}

}  // namespace

std::vector<SongWarning> lintSong(const std::string& song)
{
    // As the parser reads it: up to the first NUL, without blanks and carriage returns.
    std::string text;
    for (char c : song.substr(0, song.find('\0')))
        if (c != ' ' && c != '\r')
            text += c;

    Linter lint;
    int taken = 0, number = 1;
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] == '\n') {
            at++, number++;
            continue;
        }
        lint.line = number;
        if (taken == maxSongLines) {
            lint.warn("only the first " + std::to_string(maxSongLines) +
                      " lines are read (comments count): this line and those after it are ignored");
            break;
        }
        const size_t end = std::min(text.find('\n', at), text.size());
        lintLine(lint, text.substr(at, end - at));
        taken++;
        at = end;
    }
    lintPlayOrder(lint);
    std::stable_sort(lint.warnings.begin(), lint.warnings.end(),
                     [](const SongWarning& a, const SongWarning& b) { return a.line < b.line; });
    return lint.warnings;
}

std::vector<SongWarning> lintSongFile(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return {};
    std::string text;
    char chunk[65536];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        text.append(chunk, got);
    const bool readable = !std::ferror(file);
    std::fclose(file);
    return readable ? lintSong(text) : std::vector<SongWarning>();
}

std::string formatSongWarning(const std::string& name, const SongWarning& warning)
{
    const std::string where = warning.line > 0 ? ": line " + std::to_string(warning.line) : "";
    return name + where + ": warning: " + warning.message;
}
