// Song warnings: the parser's reports of what it met, and which of them look like a mistake.
// SPDX-License-Identifier: MIT
#include "songlint.h"

#include "session.h"
#include "synth.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// An instrument line's number fields as the parser read them (attack .. smoothing), for the
// checks of what the instrument sounds like.
struct InstrumentSeen {
    int line;
    int32_t number;
    int32_t fields[instrumentFieldCount];  // by InstrumentField; fields[fieldWave] unused
    bool present[instrumentFieldCount];
};

struct Linter {
    std::vector<SongWarning> warnings;
    int line = 0;
    int trackLine[channelSlots] = {};          // the last line naming each track, 0 for none
    bool trackHeadWarned[channelSlots] = {};   // its head was already reported as not a number
    std::vector<SongWarning> gaps;             // tracks that never play: said first, being the cause of more
    std::vector<InstrumentSeen> instruments;
    uint32_t namedBy[patternCount] = {};       // bit n: track n names the pattern

    // `cause`: a mistake that can make the parser refuse the song further on (see refusalHint).
    void warn(const std::string& message, bool cause = false) { warnings.push_back({line, message, cause}); }
};

// A piece of the song as a warning quotes it: its start and "..." when it is long, so that a
// line of any length makes a warning a screen can show at once.
constexpr size_t quotedChars = 60;
std::string cut(const std::string& text)
{
    return text.size() <= quotedChars ? text : text.substr(0, quotedChars) + "...";
}

std::string quoted(const std::string& text)
{
    return "\"" + cut(text) + "\"";
}

// A field as the musician typed it, a tab shown as <tab>.
std::string visible(const std::string& text)
{
    std::string out;
    for (char c : cut(text))
        out += c == '\t' ? std::string("<tab>") : std::string(1, c);
    return "\"" + out + "\"";
}

std::string lower(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool isNoteName(const std::string& name)
{
    for (int i = 0; noteTable.names[i][0] != '0'; i++)
        if (name == noteTable.names[i])
            return noteTable.values[i] >= 0;
    return false;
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

void checkNumber(Linter& lint, const std::string& what, const SongReport& r)
{
    if (!r.whole)
        lint.warn(what + ", " + quoted(r.token) + ", is not a number: it reads as " + std::to_string(r.number));
}

// A word or a number (a wave's index, say) is meant as a wave; "-" or "x" only keeps the last one.
bool meantAsWave(const SongReport& r)
{
    const std::string field = r.token;
    const auto letters = std::count_if(field.begin(), field.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
    return letters >= 2 || r.whole;
}

// A head holding a comma: the line's colon is missing, so the whole line is its head.
bool checkMissingColon(Linter& lint, const SongReport& r, const char* kindName)
{
    const std::string head = r.token;
    const size_t comma = head.find(',');
    if (comma == std::string::npos)
        return false;
    size_t digits = 1;
    while (digits < head.size() && std::isdigit(static_cast<unsigned char>(head[digits])))
        digits++;
    const std::string fix = cut(head.substr(0, digits) + ":" + head.substr(digits, comma - digits)) + ",...";
    lint.warn(std::string("the line has no colon, so all of it is the head: ") + kindName + " " +
                  std::to_string(r.number) + " is defined with nothing in it (write " + fix + ")",
              true);
    return true;
}

void checkHead(Linter& lint, const SongReport& r)
{
    const char kind = r.token[0];
    const char* kindName = kind == 'i' ? "instrument" : kind == 'p' ? "pattern" : "track";
    if (checkMissingColon(lint, r, kindName)) {
        if (kind == 't')
            lint.trackHeadWarned[r.number] = true;
    } else if (!r.whole) {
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
    if (r.number >= 0 && r.number < patternCount)
        lint.namedBy[r.number] |= uint32_t(1) << r.subject;
    const std::string reads = "entry " + quoted(entry) + " of track " + std::to_string(r.subject) +
                              " reads as pattern " + std::to_string(r.number);
    const bool letters = std::all_of(entry.begin(), entry.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
    if (entry.find('\t') != std::string::npos)
        lint.warn("entry " + visible(entry) + " of track " + std::to_string(r.subject) + " reads as pattern " +
                      std::to_string(r.number) + ": a tab is not removed as blanks are, so it takes the place of the " +
                      "skipped first character (use blanks to align)",
                  true);
    else if (std::isdigit(static_cast<unsigned char>(entry[0])))
        lint.warn(reads + ": the first character is skipped (write p" + cut(entry) + ")", true);
    else if (letters && editDistance(lower(entry), "loop") <= 1)
        lint.warn(quoted(entry) + " is no pattern (it reads as pattern " + std::to_string(r.number) +
                      "): loop, in lowercase, ends a track by going back to its start (did you mean loop?)",
                  true);
    else if (!r.whole)
        lint.warn(reads, true);
}

void checkUnplayedTrack(Linter& lint, const SongReport& r)
{
    const int firstSilent = r.index;
    if (r.subject == 0) {
        if (!lint.trackHeadWarned[0])
            lint.warn("track 0 never plays: tracks are numbered from 1");
        return;
    }
    const std::string gap = "track " + std::to_string(firstSilent) +
                            (lint.trackLine[firstSilent] ? " has no entries" : " is missing");
    lint.gaps.push_back(
        {lint.line, "track " + std::to_string(r.subject) + " never plays: tracks play from 1 up to the first gap, and " + gap,
         true});
}

// A head that is none: a tempo line in another case or misspelt, or a line begun with a tab.
void checkOtherHead(Linter& lint, const SongReport& r)
{
    const std::string head = r.token;
    if (head[0] == '\t') {
        lint.warn("the line begins with a tab, which is not removed as blanks are: the head " + visible(head) +
                      " is none of bpm, iN, pN or tN and the line is ignored (use blanks to indent)",
                  true);
        return;
    }
    const bool capital = std::string("IPT").find(head[0]) != std::string::npos && head.size() > 1 &&
                         std::isdigit(static_cast<unsigned char>(head[1]));
    const bool tempoLike = editDistance(lower(head), "bpm") <= 1;
    if (capital || tempoLike || lower(head).compare(0, 3, "bpm") == 0)
        lint.warn("the head " + quoted(head) + " is not one of bpm, iN, pN or tN: the line is ignored" +
                      (tempoLike && head != "bpm" ? " (did you mean bpm?)" : capital ? " (did you mean " +
                                                        lower(head) + "?)" : ""),
                  true);
}

// A pattern field that is no note or command: a mistyped note or command gets a hint; a tab or a
// character that cannot stand in a row is named (a row is one field between commas).
void checkUnknownRow(Linter& lint, const SongReport& r)
{
    const std::string token = r.token;
    std::string hint;
    const std::string empty = quoted(token) + " is not a note or command and plays as an empty row";
    if (token.find('\t') != std::string::npos) {
        lint.warn(visible(token) + " holds a tab, which is not removed as blanks are: it is no note or command and "
                                   "plays as an empty row (use blanks to align)");
        return;
    }
    if (noteHint(token, &hint) || commandHint(token, &hint)) {
        lint.warn(empty + hint);
        return;
    }
    // Marks of punctuation alone ("--", "|") are empty rows by habit; a note or word with one
    // inside ("a3;00", "e4:a3") is two rows typed as one.
    const auto isAlnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    const auto odd = std::find_if(token.begin(), token.end(), [&](char c) { return !isAlnum(c) && c != '#' && c != '-'; });
    if (odd != token.end() && std::count_if(token.begin(), token.end(), isAlnum) >= 2)
        lint.warn(empty + ": the character '" + std::string(1, *odd) +
                  "' cannot stand inside a row (rows are separated by commas)");
}

// The wave names musicians write in English, and near misses of the song's own.
std::string waveHint(const std::string& token)
{
    const std::string word = lower(token);
    const struct {
        const char* english;
        int wave;
    } english[] = {{"square", 0}, {"sine", 1}, {"sin", 1}, {"sinus", 1}, {"saw", 2}, {"sawtooth", 2}, {"noise", 3}};
    for (const auto& e : english)
        if (word == e.english)
            return std::string(" (did you mean ") + waveNames[e.wave] + "?)";
    for (const char* wave : waveNames)
        if (editDistance(word, wave) <= 2)
            return std::string(" (did you mean ") + wave + "?)";
    return "";
}

// Instruments that make no sound, or one the musician hardly means: an envelope that falls back
// to 0, a filter held still or running away, an inversion loud enough to clip alone.
void checkInstrumentSound(Linter& lint, const InstrumentSeen& seen)
{
    lint.line = seen.line;
    const std::string instrument = "instrument " + std::to_string(seen.number);
    const int64_t attack = std::max<int32_t>(seen.fields[fieldAttack], 1), decay = seen.fields[fieldDecay];
    const int64_t sustain = seen.fields[fieldSustain], release = seen.fields[fieldRelease];
    const int32_t smoothing = seen.fields[fieldSmoothing];
    if (seen.present[fieldSmoothing] && smoothing == 100)
        lint.warn(instrument + " makes no sound: smoothing 100 only holds the filter's last value, which is 0");
    else if (seen.present[fieldSmoothing] && smoothing > 100)
        lint.warn(instrument + " runs away: smoothing " + std::to_string(smoothing) +
                  " feeds the filter more than it had, so it grows to the clipping limit (use 0 to 99)");
    if (seen.fields[fieldAttack] + decay + sustain + release < 44)
        lint.warn(instrument + "'s envelope lasts " + std::to_string(seen.fields[fieldAttack] + decay + sustain + release) +
                  " samples, under a millisecond: a click at most");
    else if (decay == attack && sustain + release > 0)
        lint.warn(instrument + " is nearly silent: its decay equals its attack, so the level falls back to 0 and the "
                               "sustain and release make no sound (a shorter decay keeps a level)");
    const double level = 1.0 - double(decay) / double(attack);
    const double pan = seen.present[fieldPan] ? seen.fields[fieldPan] * 0.01 : (seen.number % 2 ? 0.4 : 0.6);
    if (level < 0 && -level * std::max(std::fabs(pan), std::fabs(1 - pan)) > mixClip) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "decay %lld is longer than attack %lld: the level passes through 0 and holds inverted at %g, "
                      "so %s alone clips the mix (a decay up to twice the attack stays within full level)",
                      static_cast<long long>(decay), static_cast<long long>(attack), level, instrument.c_str());
        lint.warn(text);
    }
}

void check(void* context, const SongReport& r)
{
    Linter& lint = *static_cast<Linter*>(context);
    lint.line = r.line;
    const std::string instrument = "instrument " + std::to_string(r.subject);
    std::string hint;
    switch (r.kind) {
    case SongReportKind::linesBeyondLimit:
        lint.warn("only the first " + std::to_string(maxSongLines) +
                  " lines are read (comments count): this line and those after it are ignored");
        break;
    case SongReportKind::otherHead:
        checkOtherHead(lint, r);
        break;
    case SongReportKind::headNumber:
        checkHead(lint, r);
        break;
    case SongReportKind::tempo:
        checkNumber(lint, "the tempo", r);
        break;
    case SongReportKind::instrumentField:
        checkNumber(lint, std::string("the ") + instrumentFieldNames[r.index] + " of " + instrument, r);
        if (lint.instruments.empty() || lint.instruments.back().line != r.line)
            lint.instruments.push_back({r.line, r.subject, {}, {}});
        lint.instruments.back().fields[r.index] = r.number;
        lint.instruments.back().present[r.index] = true;
        break;
    case SongReportKind::unknownWave:
        if (meantAsWave(r)) {
            std::string names;
            for (const char* wave : waveNames)
                names += (names.empty() ? "" : ", ") + std::string(wave);
            lint.warn(quoted(r.token) + " is not a wave (" + names + "): " + instrument + " keeps the wave in force, " +
                      waveNames[r.index] + waveHint(r.token));
        }
        break;
    case SongReportKind::extraFields:
        lint.warn(instrument + " has " + std::to_string(r.index) + " fields: those after the " +
                  std::to_string(instrumentFieldCount) + "th (" + instrumentFieldNames[fieldSmoothing] + ") are ignored");
        break;
    case SongReportKind::unknownRow:
        checkUnknownRow(lint, r);
        break;
    case SongReportKind::commandArgument:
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
    case SongReportKind::unplayedPattern: {
        std::string tracks;
        for (int j = 0; j < channelSlots; j++)
            if (lint.namedBy[r.subject] >> j & 1)
                tracks += (tracks.empty() ? "" : ", ") + std::to_string(j);
        lint.warn("pattern " + std::to_string(r.subject) + " is never played" +
                  (tracks.empty() ? "" : " (only tracks that never play name it: " + tracks + ")"));
        break;
    }
    }
}

// The warnings gathered from a whole parse's reports, in the order they are told.
std::vector<SongWarning> finish(Linter& lint)
{
    for (const InstrumentSeen& seen : lint.instruments)
        checkInstrumentSound(lint, seen);
    // Line order, but the tracks that never play first: their patterns' warnings follow from them.
    const auto byLine = [](const SongWarning& a, const SongWarning& b) { return a.line < b.line; };
    std::stable_sort(lint.warnings.begin(), lint.warnings.end(), byLine);
    std::stable_sort(lint.gaps.begin(), lint.gaps.end(), byLine);
    lint.gaps.insert(lint.gaps.end(), lint.warnings.begin(), lint.warnings.end());
    return lint.gaps;
}

}  // namespace

std::vector<SongWarning> lintSong(const std::string& song)
{
    // A record of its own: the song is read as the parser reads it, and nothing else changes.
    const std::unique_ptr<Synth> scratch(new Synth);
    initSynth(*scratch, deviceRate);
    std::vector<char> text(song.begin(), song.end());
    text.push_back('\0');
    Linter lint;
    parseSong(*scratch, text.data(), check, &lint);
    return finish(lint);
}

std::vector<KeptReport> keepReports(const Session& session, uint32_t version)
{
    int count = 0;
    const SongReport* reports = versionReports(session, version, count);
    std::vector<KeptReport> kept;
    kept.reserve(size_t(count));
    for (int i = 0; i < count; i++)
        kept.push_back({reports[i], reports[i].token ? reports[i].token : "", reports[i].token != nullptr});
    return kept;
}

std::vector<SongWarning> lintReports(const std::vector<KeptReport>& reports)
{
    Linter lint;
    for (const KeptReport& kept : reports) {
        SongReport r = kept.report;
        r.token = kept.hasToken ? kept.token.c_str() : nullptr;
        check(&lint, r);
    }
    return finish(lint);
}

std::string refusalHint(const std::vector<SongWarning>& warnings, const std::string& refusal)
{
    // A refusal of the song as a whole (no tempo line, say) takes the first cause; one of a line
    // takes a cause on that line, else the nearest one before it.
    const int refusedLine = refusal.compare(0, 5, "line ") == 0 ? std::atoi(refusal.c_str() + 5) : 0;
    const SongWarning* best = nullptr;
    for (const SongWarning& w : warnings) {
        if (!w.cause || (refusedLine > 0 && w.line > refusedLine))
            continue;
        if (refusedLine == 0 || w.line == refusedLine) {
            best = &w;
            break;
        }
        if (!best || w.line >= best->line)
            best = &w;
    }
    if (!best)
        return "";
    return best->line == refusedLine ? " (" + best->message + ")"
                                     : " (line " + std::to_string(best->line) + " may be why: " + best->message + ")";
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
