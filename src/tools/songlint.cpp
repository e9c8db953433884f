// Song warnings: the parser's reports of what it met, and which of them look like a mistake.
// SPDX-License-Identifier: MIT
#include "songlint.h"

#include "synth.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Indexed by a field report's index, in the order an instrument line gives its fields; the ninth,
// smoothing, is the last one read, as the extraFields warning says.
const char* const instrumentFields[9] = {"wave", "attack", "decay", "sustain", "release",
                                         "modulation", "sweep", "pan", "smoothing"};

// Gathers warnings while the parser runs; check sets line from each report before any warn, so
// every warning carries the line of the report that caused it.
struct Linter {
    std::vector<SongWarning> warnings;
    int line = 0;
    int trackLine[channelSlots] = {};          // the last line naming each track, 0 for none
    // Keeps track 0 from being reported twice: once as a head that is not a number and so reads as
    // 0, then again as a track that never plays.
    bool trackHeadWarned[channelSlots] = {};   // its head was already reported as not a number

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

// Walks noteTable until an entry whose name starts with '0' ends it; a name found with a negative
// value is not a playable note.
bool isNoteName(const std::string& name)
{
    for (int i = 0; noteTable.names[i][0] != '0'; i++)
        if (name == noteTable.names[i])
            return noteTable.values[i] >= 0;
    return false;
}

// Levenshtein distance kept in one row: diagonal holds the previous row's value at j-1 before it
// is overwritten. For example, "stp" against "stop" gives 1, one inserted letter.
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
    // A token that starts with anything but a letter is never taken for a note.
    if (token.empty() || !std::isalpha(static_cast<unsigned char>(token[0])))
        return false;
    size_t i = 1;
    char mark = 0;
    // The mark is read only past two characters, so "b5" is the note b in octave 5, while "Eb4"
    // has the mark 'b' and its octave starts at index 2.
    if (token.size() > 2 && (token[1] == '#' || token[1] == 'b' || token[1] == '-'))
        mark = token[i++];
    // After the letter and mark there must be at least one character, and only digits.
    if (i == token.size() || token.find_first_not_of("0123456789", i) != std::string::npos)
        return false;
    const char letter = char(std::tolower(static_cast<unsigned char>(token[0])));
    const int octave = std::atoi(token.c_str() + i);
    // A letter outside a..g still looks like a note: the warning is given, with no hint.
    if (letter < 'a' || letter > 'g') {
        *hint = "";
        return true;
    }
    // With no mark, an uppercase letter already means the sharp, so "E4" counts as a sharp just as
    // "e#4" does.
    const bool sharp = mark == '#' || (mark == 0 && std::isupper(static_cast<unsigned char>(token[0])));
    std::string reason, suggestion;
    const std::string o = std::to_string(octave);
    if (sharp && (letter == 'e' || letter == 'b')) {
        reason = "E and B have no sharp";
        // "E#4" suggests f4; "B#4" suggests c5, the octave above.
        suggestion = letter == 'e' ? "f" + o : "c" + std::to_string(octave + 1);
    } else if (sharp) {
        reason = mark == '#' ? "a sharp is written as the uppercase letter" : "";
        suggestion = std::string(1, char(std::toupper(letter))) + o;
    } else if (mark == 'b') {
        reason = "a flat is written as the sharp below";
        // Indexed by letter - 'a': "Db4" gives C4 and "gb2" gives F2; the '*' places for c and f
        // are never read, since those two are handled above.
        static const char* const below = "GA*CD*F";  // the sharp under a..g; c and f have none
        if (letter == 'c')
            suggestion = "b" + std::to_string(octave - 1);
        else if (letter == 'f')
            suggestion = "e" + o;
        else
            suggestion = std::string(1, below[letter - 'a']) + o;
    } else if (mark == '-') {
        // The dash is dropped and the letter kept as written: "C-4" suggests C4.
        suggestion = std::string(1, token[0]) + o;
    }
    // An octave outside 1..6 outranks every other hint.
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
    // Splits off the leading letters: "vol50" becomes the word "vol" and the rest "50".
    size_t letters = 0;
    while (letters < token.size() && std::isalpha(static_cast<unsigned char>(token[letters])))
        letters++;
    const std::string word = lower(token.substr(0, letters)), rest = token.substr(letters);
    // Words of fewer than three letters are never taken for a command.
    if (word.size() < 3)
        return false;
    const bool digits = !rest.empty() && rest.find_first_not_of("0123456789") == std::string::npos;
    for (const char* command : {"echo", "stop", "vol", "sld"}) {
        // A command matches within one edit ("stp", "Echo") or when the word begins with the
        // command's full name ("echoes").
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

void checkNumber(Linter& lint, const std::string& what, const SongReport& r)
{
    // whole is false when the token is not wholly a number; number is the value the parser took
    // from it.
    if (!r.whole)
        lint.warn(what + ", " + quoted(r.token) + ", is not a number: it reads as " + std::to_string(r.number));
}

// A word or a number (a wave's index, say) is meant as a wave; "-" or "x" only keeps the last one.
bool meantAsWave(const SongReport& r)
{
    const std::string field = r.token;
    const auto letters = std::count_if(field.begin(), field.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
    // A lone "-" or "x" has fewer than two letters and is not a number, so it stays silent as the
    // intended way to keep the wave.
    return letters >= 2 || r.whole;
}

void checkHead(Linter& lint, const SongReport& r)
{
    // The head's first character picks the kind; anything other than 'i' or 'p' is treated as a
    // track.
    const char kind = r.token[0];
    const char* kindName = kind == 'i' ? "instrument" : kind == 'p' ? "pattern" : "track";
    if (!r.whole) {
        lint.warn("the head " + quoted(r.token) + " is not " + kind + " and a number: the line reads as " + kindName +
                  " " + std::to_string(r.number));
        if (kind == 't')
            lint.trackHeadWarned[r.number] = true;
    }
    if (kind == 't')
        lint.trackLine[r.number] = r.line;
}

void checkTrackEntry(Linter& lint, const SongReport& r)
{
    const std::string entry = r.token;
    const std::string reads = "entry " + quoted(entry) + " of track " + std::to_string(r.subject) +
                              " reads as pattern " + std::to_string(r.number);
    // A token starting with a digit loses that digit: for "3" the hint is "write p3".
    if (std::isdigit(static_cast<unsigned char>(entry[0])))
        lint.warn(reads + ": the first character is skipped (write p" + entry + ")");
    else if (lower(entry) == "loop")
        lint.warn(reads + " (did you mean loop?)");
    else if (!r.whole)
        lint.warn(reads);
}

void checkUnplayedTrack(Linter& lint, const SongReport& r)
{
    // r.index is the first track number that leaves a gap; r.subject is the track cut off by it.
    const int firstSilent = r.index;
    if (r.subject == 0) {
        if (!lint.trackHeadWarned[0])
            lint.warn("track 0 never plays: tracks are numbered from 1");
        return;
    }
    const std::string gap = "track " + std::to_string(firstSilent) +
                            (lint.trackLine[firstSilent] ? " has no entries" : " is missing");
    lint.warn("track " + std::to_string(r.subject) + " never plays: tracks play from 1 up to the first gap, and " + gap);
}

void check(void* context, const SongReport& r)
{
    // context is the Linter that lintSong hands to parseSong.
    Linter& lint = *static_cast<Linter*>(context);
    lint.line = r.line;
    const std::string instrument = "instrument " + std::to_string(r.subject);
    std::string hint;
    switch (r.kind) {
    case SongReportKind::linesBeyondLimit:
        lint.warn("only the first " + std::to_string(maxSongLines) +
                  " lines are read (comments count): this line and those after it are ignored");
        break;
    case SongReportKind::otherHead: {
        const std::string head = r.token;
        // Only heads that look like a head that was meant are reported: I, P or T followed by a
        // digit, or anything starting with bpm in any case; other unknown heads pass without a
        // word.
        const bool capital = std::string("IPT").find(head[0]) != std::string::npos && head.size() > 1 &&
                             std::isdigit(static_cast<unsigned char>(head[1]));
        if (capital || lower(head).compare(0, 3, "bpm") == 0)
            lint.warn("the head " + quoted(head) + " is not one of bpm, iN, pN or tN: the line is ignored");
        break;
    }
    case SongReportKind::headNumber:
        checkHead(lint, r);
        break;
    case SongReportKind::tempo:
        checkNumber(lint, "the tempo", r);
        break;
    case SongReportKind::instrumentField:
        checkNumber(lint, std::string("the ") + instrumentFields[r.index] + " of " + instrument, r);
        break;
    case SongReportKind::unknownWave:
        if (meantAsWave(r)) {
            std::string names;
            for (const char* wave : waveNames)
                names += (names.empty() ? "" : ", ") + std::string(wave);
            lint.warn(quoted(r.token) + " is not a wave (" + names + "): " + instrument + " keeps the wave in force, " +
                      waveNames[r.index]);
        }
        break;
    case SongReportKind::extraFields:
        lint.warn(instrument + " has " + std::to_string(r.index) + " fields: those after the 9th (smoothing) are ignored");
        break;
    case SongReportKind::unknownRow:
        // The note reading is tried first; a token that looks like neither a note nor a command
        // gets no warning.
        if (noteHint(r.token, &hint) || commandHint(r.token, &hint))
            lint.warn(quoted(r.token) + " is not a note or command and plays as an empty row" + hint);
        break;
    case SongReportKind::commandArgument:
        // r.index tells the vol command from sld.
        checkNumber(lint, std::string("the argument of ") + (r.index == cmdVol ? "vol" : "sld"), r);
        break;
    case SongReportKind::trackEntry:
        checkTrackEntry(lint, r);
        break;
    case SongReportKind::afterLoop:
        lint.warn("the entries after loop in track " + std::to_string(r.subject) + " never play");
        break;
    case SongReportKind::unplayedTrack:
        checkUnplayedTrack(lint, r);
        break;
    case SongReportKind::silentSong:
        lint.warn("no track plays, so the song is silent: tracks are lines t1, t2, ...");
        break;
    case SongReportKind::unplayedPattern:
        lint.warn("pattern " + std::to_string(r.subject) + " is never played");
        break;
    }
}

}  // namespace

std::vector<SongWarning> lintSong(const std::string& song)
{
    // A record of its own: the song is read as the parser reads it, and nothing else changes.
    const std::unique_ptr<Synth> scratch(new Synth);
    initSynth(*scratch, deviceRate);
    std::vector<char> text(song.begin(), song.end());
    // The parser reads a NUL-terminated copy.
    text.push_back('\0');
    Linter lint;
    parseSong(*scratch, text.data(), check, &lint);
    // Sorted by line; stable, so warnings on the same line keep the order in which they were
    // reported.
    std::stable_sort(lint.warnings.begin(), lint.warnings.end(),
                     [](const SongWarning& a, const SongWarning& b) { return a.line < b.line; });
    return lint.warnings;
}

std::vector<SongWarning> lintSongFile(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened, or that fails while being read, gives no warnings rather than
    // an error.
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
