// A song line as editors are told it: each field's kind and place, by the parser's own reading.
// SPDX-License-Identifier: MIT
#include "fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Each name is picked by the integer value of a SongWordKind, so the list's order has to follow
// that enum's order for the printed kinds to be right.
const char* const wordKindNames[] = {"sep", "comment", "head", "otherHead", "tempo", "wave", "unknownWave",
                                     "field", "extra", "note", "command", "argument", "empty", "entry", "loop"};
// Picked the same way by the integer value of the line kind that describeSongLine returns.
const char* const lineKindNames[] = {"blank", "comment", "tempo", "instrument", "pattern", "track", "other", "unread"};

// "kind" and each word but the separators as "kind[from,to)=value" ("!" when the parser refuses
// its number, "~" when it is not a whole number).
std::string described(const std::string& line, int32_t linesBefore = 0)
{
    std::vector<SongWord> words;
    // describeSongLine fills words and returns the line's kind; linesBefore tells it how many
    // lines come before this one, which decides whether the line is read at all.
    std::string out = lineKindNames[int(describeSongLine(line.data(), int32_t(line.size()), linesBefore, words))];
    // Separators are left out so the expected strings list only fields. For example, in "bpm:120"
    // the colon at 3 is a separator, leaving head[0,3) and tempo[4,7).
    for (const SongWord& w : words)
        if (w.kind != SongWordKind::separator)
            out += " " + std::string(wordKindNames[int(w.kind)]) + "[" + std::to_string(w.from) + "," +
                   std::to_string(w.to) + ")=" + std::to_string(w.value) + (w.fits ? "" : "!") +
                   (w.whole || !w.fits ? "" : "~");
    // A word that fits gets "~" only when it is not whole. A word that does not fit gets "!" and
    // never "~", so "=30!" is a refused number.
    return out;
}

}  // namespace

TEST(SongWords, EachFieldAsTheParserReadsIt)
{
    const struct {
        const char* line;
        const char* want;
    } cases[] = {
        {"bpm:120", "tempo head[0,3)=0 tempo[4,7)=120"},
        {"bpm:\t120", "tempo head[0,3)=0 tempo[4,8)=120"},  // a number may start with a tab
        {"\tbpm:120", "other otherHead[0,4)=0~"},            // a head may not: the line is ignored
        {"  # a comment", "comment comment[2,13)=0~"},
        {"\t# not one", "other otherHead[0,10)=0~"},
        {"   ", "blank"},
        {"i1:sini,400,2 0,x,9,0,5,6,7,8", "instrument head[0,2)=1 wave[3,7)=1~ field[8,11)=400 field[12,15)=20 "
                                          "field[16,17)=0~ field[18,19)=9 field[20,21)=0 field[22,23)=5 "
                                          "field[24,25)=6 field[26,27)=7 extra[28,29)=0~"},
        {"i3:sinus,1,1,1,1,0", "instrument head[0,2)=3 unknownWave[3,8)=-1~ field[9,10)=1 field[11,12)=1 "
                               "field[13,14)=1 field[15,16)=1 field[17,18)=0"},
        {"i30:sini", "instrument head[0,3)=30! wave[4,8)=1~"},
        {"p 1 : c 3 ,, vol, 50 ,x", "pattern head[0,3)=1 note[6,9)=130~ command[13,16)=-7~ argument[18,20)=50 "
                                    "empty[22,23)=0~"},
        {"p1:c3,\td3,00", "pattern head[0,2)=1 note[3,5)=130~ empty[6,9)=0~ empty[10,12)=0~"},
        {"p1:c3:d3", "pattern head[0,2)=1 empty[3,8)=0~"},  // colons after the head are part of a field
        {"t2:x1,p 10,loop,p1000,pp", "track head[0,2)=2 entry[3,5)=1 entry[6,10)=10 loop[11,15)=0~ "
                                     "entry[16,21)=1000! entry[22,24)=0~"},
        {"t1:\tp1", "track head[0,2)=1 entry[3,6)=0~"},  // the tab is the skipped character
        {"x1:c3", "other otherHead[0,2)=0~"},
        {"::", "other"},
        {"bpm:99999999999", "tempo head[0,3)=0 tempo[4,15)=0!"},
    };
    // Every case is described as if it were the first line, and the line itself goes with any
    // failure message.
    for (const auto& c : cases)
        EXPECT_EQ(described(c.line), c.want) << c.line;
    // Past the lines the parser reads, nothing is read; blank lines never count.
    EXPECT_EQ(described("p1:c3", maxSongLines - 1), "pattern head[0,2)=1 note[3,5)=130~");
    EXPECT_EQ(described("p1:c3", maxSongLines), "unread");
    // A blank line stays "blank" even past the limit, since blank lines are not counted.
    EXPECT_EQ(described("  ", maxSongLines), "blank");
}

// Random songs with blanks and tabs in odd places: for every entry and slot the parser stores, the
// description of its line has a word at the same place saying what the parser stored there.
TEST(SongWords, AgreeWithTheParsersPlacesOnRandomSongs)
{
    // The fixed seed makes every run build the same 400 songs.
    std::mt19937 random(31);
    // The row words include an empty word, a tab-led word and words that may not parse, so some
    // songs are refused and skipped.
    const char* const rowWords[] = {"c3", "C4", "b6", "00", "x", "vol", "sld", "stop", "echo1", "\tc3", "e3", "-5", "12", ""};
    const char* const entryWords[] = {"p1", "p2", "x2", "p 1", "q1", "\tp2", "loop", "p", "p0"};
    // Before each character and at the end, about one time in six a blank is put in, two in three
    // of them spaces. The extra i++ steps past the inserted blank and its character, so each gap
    // gets at most one.
    auto blanks = [&](std::string s) {
        for (size_t i = 0; i <= s.size(); i++)
            if (random() % 6 == 0)
                s.insert(i++, random() % 3 ? " " : "\r");
        return s;
    };
    // accepted counts songs the parser took and checked counts the places compared; both are
    // bounded from below at the end.
    int accepted = 0, checked = 0;
    for (int round = 0; round < 400; round++) {
        std::vector<std::string> lines = {"bpm:125", "i1:saha,2,5,1,400,0", "i2:sini,2,5,1,400,0"};
        // Patterns p0 to p2 each get 1 to 6 random words, because k runs from random() % 6 down to
        // 0. Each ends in c3.
        for (int p = 0; p < 3; p++) {
            std::string line = "p" + std::to_string(p) + ":";
            for (int k = random() % 6; k >= 0; k--)
                line += std::string(rowWords[random() % std::size(rowWords)]) + ",";
            lines.push_back(line + "c3");
        }
        // Tracks 1 and 2 start with p1 and get 0 to 4 more entries.
        for (int t = 1; t <= 2; t++) {
            std::string line = "t" + std::to_string(t) + ":p1";
            for (int k = random() % 5; k > 0; k--)
                line += std::string(",") + entryWords[random() % std::size(entryWords)];
            lines.push_back(line);
        }
        std::string text;
        // Each line is replaced by its blanked form, so the later descriptions see exactly the
        // text that was parsed.
        for (std::string& line : lines)
            text += (line = blanks(line)) + "\n";
        auto s = std::make_unique<Synth>();
        initSynth(*s, deviceRate);
        auto places = std::make_unique<SongPlaces>();
        // parseSong is given a mutable copy, which leaves text as it was for the failure messages.
        std::string copy = text;
        if (parseSong(*s, copy.data(), nullptr, nullptr, places.get()) != 0)
            continue;
        accepted++;
        // The words of every line, placed in the whole text.
        std::vector<SongWord> all;
        // at is the offset of line i within text, and the +1 steps over its newline.
        size_t at = 0;
        for (size_t i = 0; i < lines.size(); i++) {
            std::vector<SongWord> words;
            describeSongLine(lines[i].data(), int32_t(lines[i].size()), int32_t(i), words);
            for (SongWord w : words) {
                // The offsets are shifted from line offsets to text offsets, so they can be
                // compared with the parser's places.
                w.from += int32_t(at), w.to += int32_t(at);
                all.push_back(w);
            }
            at += lines[i].size() + 1;
        }
        // A word only counts when its span matches the place exactly, both start and end.
        // Otherwise the result is null, which fails the ASSERT below.
        auto wordAt = [&](const TextSpan& span) -> const SongWord* {
            for (const SongWord& w : all)
                if (w.from == span.offset && w.to == span.offset + span.length)
                    return &w;
            return nullptr;
        };
        const SynthState& st = s->state;
        for (int t = 1; t <= 2; t++)
            for (int k = 0; st.tracks[t][k] != endMarker; k++) {
                const SongWord* w = wordAt(places->entries[t][k]);
                ASSERT_NE(w, nullptr) << text << "track " << t << " entry " << k;
                // A loopMarker entry must be described as a loop; any other stored entry must be a
                // pattern entry with the same number.
                EXPECT_EQ(w->kind, st.tracks[t][k] == loopMarker ? SongWordKind::loop : SongWordKind::patternEntry) << text;
                if (w->kind == SongWordKind::patternEntry) {
                    EXPECT_EQ(w->value, st.tracks[t][k]) << text << "track " << t << " entry " << k;
                }
                checked++;
            }
        for (int p = 0; p < 3; p++)
            for (int k = 0, rowStart = 0; st.patterns[p][k] != endMarker; k++) {
                const SongWord* w = wordAt(places->slots[p][k]);
                ASSERT_NE(w, nullptr) << text << "pattern " << p << " slot " << k;
                const int32_t v = st.patterns[p][k];
                // Found before rowStart moves. For a two-slot row starting at 4, k=5 is an
                // argument, and then rowStart becomes 6.
                const bool argument = k > rowStart;  // the second slot of a vol or sld row
                if (k == rowStart + rowSlots(st.patterns[p][rowStart]) - 1)
                    rowStart = k + 1;
                // A stored value above zero is a note, below zero a command, and zero an empty
                // row. Empty rows have no value to compare.
                const SongWordKind want = argument ? SongWordKind::commandArgument
                                          : v > 0  ? SongWordKind::note
                                          : v < 0  ? SongWordKind::command
                                                   : SongWordKind::emptyRow;
                EXPECT_EQ(w->kind, want) << text << "pattern " << p << " slot " << k;
                if (want != SongWordKind::emptyRow) {
                    EXPECT_EQ(w->value, v) << text << "pattern " << p << " slot " << k;
                }
                checked++;
            }
    }
    // The lower bounds ensure the random songs really exercised the comparison and were not nearly
    // all refused.
    EXPECT_GT(accepted, 100);
    EXPECT_GT(checked, 1000);
}
