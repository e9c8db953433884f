// Shape checks of data/song.txt against data/song-shape.txt: the size, lines, patterns and tracks the demo's song keeps.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Reads in binary so carriage returns and NULs stay visible to the character checks. A missing
// file gives an empty string, which SizeLinesAndCharacters asserts against before using the text.
std::string readSong() {
    std::ifstream in(KU_SONG_FILE, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Keeps empty fields. A trailing separator yields a final empty string, and an empty input yields
// one empty field, so "a,,b," splits into "a", "", "b", "".
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

// Only spaces are removed, not tabs, so heads and fields compare alike whatever blanks the track
// lines hold.
std::string withoutBlanks(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

// The song as its lines (without their line feeds) and, blanks removed, as heads and fields.
struct Song {
    // The file exactly as read, including its final line feed.
    std::string text;
    // Split on line feeds, with only the one empty piece after the last line feed dropped.
    std::vector<std::string> lines;
    // Keyed by the number after the leading 'p'. If a number appears twice, the later line
    // replaces the earlier one.
    std::map<int, std::vector<std::string>> patterns;  // number -> rows
    std::map<int, std::vector<std::string>> tracks;    // number -> entries
    // Kept with its blanks, for the prefix check on track 10.
    std::map<int, std::string> trackLines;             // number -> line as written
};

// data/song-shape.txt: key -> values (a key given on several lines collects them all).
const std::map<std::string, std::vector<std::string>>& shape() {
    // Built once, on the first call. A missing file yields an empty map, so every later shapeList
    // records a failure and returns nothing.
    static const auto items = [] {
        std::map<std::string, std::vector<std::string>> items;
        std::ifstream in(KU_SONG_SHAPE_FILE);
        for (std::string line; std::getline(in, line);) {
            const size_t comment = line.find(" #");
            // A line starting with '#' is cut to nothing. Otherwise everything from the first " #"
            // on is dropped, and with no " #" the npos length keeps the whole line.
            std::istringstream fields(line.substr(0, line.rfind('#', 0) == 0 ? 0 : comment));
            std::string key;
            // Blank and comment-only lines give no key and are skipped.
            if (!(fields >> key))
                continue;
            for (std::string value; fields >> value;)
                items[key].push_back(value);
        }
        return items;
    }();
    return items;
}

// An absent key records a failure and yields an empty list, so callers go on with no values.
std::vector<std::string> shapeList(const std::string& key) {
    const auto found = shape().find(key);
    EXPECT_NE(found, shape().end()) << KU_SONG_SHAPE_FILE << " has no " << key;
    return found == shape().end() ? std::vector<std::string>{} : found->second;
}

int shapeNumber(const std::string& key) {
    const std::vector<std::string> values = shapeList(key);
    // Gives -1 when the key has no value or several values. A value that is not a number makes
    // std::stoi throw.
    return values.size() == 1 ? std::stoi(values[0]) : -1;
}

std::set<int> shapeNumbers(const std::string& key) {
    std::set<int> numbers;
    for (const std::string& v : shapeList(key))
        numbers.insert(std::stoi(v));
    return numbers;
}

// The song's lines: the head, then one per pattern and one per track.
size_t shapeLines() {
    // For example, a shape with two head values, 21 patterns and 10 tracks expects 33 lines.
    return shapeList("head").size() + size_t(shapeNumber("patterns")) + size_t(shapeNumber("tracks"));
}

const Song& song() {
    // Parsed once and shared by every test, so all tests see the same reading of the song.
    static const Song s = [] {
        Song s;
        s.text = readSong();
        s.lines = split(s.text, '\n');
        // Without this pop, a text ending in a line feed would count one extra, empty line. A
        // second blank line at the end still counts.
        if (!s.lines.empty() && s.lines.back().empty()) s.lines.pop_back();
        for (const std::string& raw : s.lines) {
            const std::string line = withoutBlanks(raw);
            const size_t colon = line.find(':');
            // Lines without a colon, or with fewer than two characters before it, are skipped.
            // Head lines such as "bpm:125" pass this check but match neither 'p' nor 't' below.
            if (colon == std::string::npos || colon < 2) continue;
            const char kind = line[0];
            // atoi reads the digits after the kind letter and stops at the colon, so "p19:..."
            // gives 19.
            const int n = std::atoi(line.c_str() + 1);
            const std::vector<std::string> fields = split(line.substr(colon + 1), ',');
            if (kind == 'p') s.patterns[n] = fields;
            if (kind == 't') {
                s.tracks[n] = fields;
                s.trackLines[n] = raw;
            }
        }
        return s;
    }();
    return s;
}

bool isNote(const std::string& f) {
    // A letter from the set followed by an octave from 1 to 6. "C4" passes, while "E3" and "c7" do
    // not.
    return f.size() == 2 && std::string("cdefgabCDFGA").find(f[0]) != std::string::npos && f[1] >= '1' &&
           f[1] <= '6';
}

// at() throws for a pattern the song does not define, so callers check count() first.
int patternRows(int p) { return static_cast<int>(song().patterns.at(p).size()); }

}  // namespace

TEST(SongShape, SizeLinesAndCharacters) {
    const Song& s = song();
    ASSERT_FALSE(s.text.empty()) << "cannot read " << KU_SONG_FILE;
    EXPECT_EQ(s.text.size(), size_t(shapeNumber("characters")))
        << "the song's size in characters (a NUL is added on embedding)";
    EXPECT_EQ(s.text.back(), '\n') << "the last line must end with a line feed";
    EXPECT_EQ(s.lines.size(), shapeLines());
    EXPECT_EQ(s.text.find('\r'), std::string::npos) << "carriage return";
    EXPECT_EQ(s.text.find('\t'), std::string::npos) << "tab";
    EXPECT_EQ(s.text.find('\0'), std::string::npos) << "NUL inside the text";
    for (size_t i = 0; i < s.lines.size(); ++i) {
        EXPECT_FALSE(s.lines[i].empty()) << "line " << i + 1 << " is empty";
        // rfind at position 0 tests whether the line, blanks removed, starts with '#'.
        EXPECT_NE(withoutBlanks(s.lines[i]).rfind('#', 0), 0u) << "line " << i + 1 << " is a comment";
    }
}

TEST(SongShape, BlanksOnlyWhereAllowed) {
    const Song& s = song();
    int beforeComma = 0;
    for (size_t i = 0; i < s.lines.size(); ++i) {
        const std::string& line = s.lines[i];
        const bool trackLine = !line.empty() && line[0] == 't';
        // Each pass handles one whole run of blanks; at jumps to the run's end below.
        for (size_t at = line.find(' '); at != std::string::npos; at = line.find(' ', at)) {
            size_t end = line.find_first_not_of(' ', at);
            if (end == std::string::npos) end = line.size();
            const size_t run = end - at;
            const char before = at > 0 ? line[at - 1] : '\0';
            const char after = end < line.size() ? line[end] : '\0';
            if (!trackLine) {
                // The only blank allowed outside track lines is a single space in the p19 line,
                // followed directly by "00".
                EXPECT_TRUE(line.rfind("p19:", 0) == 0 && run == 1 && line.compare(end, 2, "00") == 0)
                    << "line " << i + 1 << ": a blank outside the track lines, at column " << at + 1;
            } else {
                EXPECT_LE(run, size_t(shapeNumber("blank-run-max"))) << "line " << i + 1 << ": a run of " << run << " blanks";
                EXPECT_NE(after, '\0') << "line " << i + 1 << ": blanks at the end";
                // A blank is allowed right after a comma or colon. A run that follows anything
                // else must stand before a comma, as in "p3 ,p4", and such runs are counted, not
                // failed.
                if (after == ',' && before != ',' && before != ':') {
                    ++beforeComma;
                } else {
                    EXPECT_TRUE(before == ',' || before == ':')
                        << "line " << i + 1 << ": blank inside an entry, at column " << at + 1;
                }
            }
            at = end;
        }
    }
    EXPECT_EQ(beforeComma, 1) << "blanks before a comma stand once in the track lines";
    int inP19 = 0;
    for (const std::string& line : s.lines)
        if (line.rfind("p19:", 0) == 0) inP19 = static_cast<int>(std::count(line.begin(), line.end(), ' '));
    EXPECT_EQ(inP19, 1) << "pattern 19 writes one empty row as \" 00\"";
}

TEST(SongShape, TempoInstrumentsAndLineOrder) {
    const std::vector<std::string> head = shapeList("head");
    const int patterns = shapeNumber("patterns"), tracks = shapeNumber("tracks");
    const Song& s = song();
    // Asserted so that the indexes below stay within the lines.
    ASSERT_EQ(s.lines.size(), shapeLines());
    for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(s.lines[i], head[i]) << "line " << i + 1;
    for (int p = 1; p <= patterns; ++p) {
        // With two head lines, pattern 1 is expected at index 2, the third line.
        const size_t i = head.size() + size_t(p) - 1;
        EXPECT_EQ(s.lines[i].rfind("p" + std::to_string(p) + ":", 0), 0u) << "line " << i + 1;
    }
    for (int t = 1; t <= tracks; ++t) {
        const size_t i = head.size() + size_t(patterns + t) - 1;
        EXPECT_EQ(s.lines[i].rfind("t" + std::to_string(t) + ":", 0), 0u) << "line " << i + 1;
    }
}

TEST(SongShape, PatternRowsAndTokens) {
    const Song& s = song();
    ASSERT_EQ(s.patterns.size(), size_t(shapeNumber("patterns")));
    EXPECT_EQ(s.patterns.at(1), std::vector<std::string>{"0"});
    EXPECT_EQ(s.patterns.at(2), std::vector<std::string>{"echo1"});
    EXPECT_EQ(s.patterns.at(14), std::vector<std::string>(16, "00"));
    const std::set<int> eightRows = shapeNumbers("eight-row-patterns");
    // Patterns 1, 2 and 14 were checked above; from pattern 3 on, a pattern has 8 rows if listed
    // under eight-row-patterns and 16 otherwise.
    for (int p = 3; p <= shapeNumber("patterns"); ++p)
        EXPECT_EQ(patternRows(p), eightRows.count(p) ? 8 : 16) << "rows of pattern " << p;

    int empties = 0, zeros = 0, echo = 0;
    std::set<char> octaves;
    for (const auto& [p, rows] : s.patterns) {
        for (const std::string& f : rows) {
            if (f == "00") {
                ++empties;
            } else if (f == "0") {
                ++zeros;
                // An empty row written as "0" is allowed only in patterns 1 and 21.
                EXPECT_TRUE(p == 1 || p == 21) << "\"0\" in pattern " << p;
            } else if (f == "echo1") {
                ++echo;
            } else {
                // Anything else that is not a note name would quietly play as an empty row.
                EXPECT_TRUE(isNote(f)) << "pattern " << p << ": \"" << f << "\" is no note name";
                if (isNote(f)) octaves.insert(f[1]);
            }
        }
    }
    EXPECT_EQ(empties, shapeNumber("empty-rows")) << "empty rows written \"00\"";
    EXPECT_EQ(zeros, 2) << "empty rows written \"0\" (pattern 1 and once in pattern 21)";
    EXPECT_EQ(echo, 1) << "echo1 stands once, as pattern 2";
    EXPECT_EQ(octaves.size(), 6u) << "notes must reach all six octaves";
}

TEST(SongShape, TracksEntriesAndRows) {
    const Song& s = song();
    const std::vector<std::string> rowsBeforeLoop = shapeList("track-rows");
    ASSERT_EQ(s.tracks.size(), size_t(shapeNumber("tracks")));
    ASSERT_EQ(rowsBeforeLoop.size(), s.tracks.size());
    std::set<int> played;
    for (const auto& [t, entries] : s.tracks) {
        const size_t n = entries.size();
        EXPECT_GE(n, 70u) << "entries of track " << t;
        EXPECT_LE(n, 90u) << "entries of track " << t;
        // Guarantees at least one entry besides the final "loop", so the loop below reads entries.
        ASSERT_GT(n, 1u);
        EXPECT_EQ(entries.back(), "loop") << "track " << t << " must end in loop";
        EXPECT_EQ(entries.front(), t <= 3 ? "p1" : "p2") << "first entry of track " << t;
        int rows = 0;
        // Stops before the last entry, the "loop" checked above.
        for (size_t i = 0; i + 1 < n; ++i) {
            const std::string& e = entries[i];
            // Requires 'p' followed only by digits, so "p" alone or "p3x" fails the assert.
            const bool ref = e.size() >= 2 && e[0] == 'p' &&
                             e.find_first_not_of("0123456789", 1) == std::string::npos;
            ASSERT_TRUE(ref) << "track " << t << ", entry " << i + 1 << ": \"" << e << "\"";
            const int p = std::atoi(e.c_str() + 1);
            ASSERT_TRUE(s.patterns.count(p)) << "track " << t << " plays the undefined pattern " << p;
            played.insert(p);
            // For example, the entries p3, p14, loop, with an 8-row pattern 3, give 8 + 16 = 24
            // rows.
            rows += patternRows(p);
        }
        // track-rows is read by position: the value for track t is its t-th value.
        EXPECT_EQ(rows, std::stoi(rowsBeforeLoop.at(size_t(t) - 1))) << "rows of track " << t << " before its loop";
    }
    EXPECT_EQ(s.tracks.at(10).size(), 75u);
    // Checks the raw line, so a blank anywhere in this prefix fails even though the parsed fields
    // match.
    EXPECT_EQ(s.trackLines.at(10).rfind("t10:p2,p14,p14,p14,p14,", 0), 0u) << s.trackLines.at(10).substr(0, 30);
    const std::set<int> unplayed = shapeNumbers("unplayed-patterns");
    for (int p = 1; p <= shapeNumber("patterns"); ++p)
        EXPECT_EQ(played.count(p), unplayed.count(p) ? 0u : 1u) << "pattern " << p << (played.count(p) ? " is" : " is not") << " played";
}
