// Song warnings: what the tools point out in songs the parser accepts, and what they leave alone.
// SPDX-License-Identifier: MIT
#include "fixture.h"
#include "session.h"
#include "songlint.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A song that plays: lines 1 to 4. Every case adds its lines after it or replaces it.
const std::string song = "bpm:125\ni1:saha,2,5,1,400,0\np1:c3\nt1:p1\n";

struct Expected {
    int line;
    const char* text;  // a part of the message
};

std::string comments(int count)
{
    std::string text;
    for (int i = 0; i < count; i++)
        text += "#\n";
    return text;
}

std::string describe(const std::vector<SongWarning>& warnings)
{
    std::string out;
    for (const SongWarning& w : warnings)
        out += "\n  " + formatSongWarning("song", w);
    return out.empty() ? " none" : out;
}

struct Case {
    std::string text;
    std::vector<Expected> warnings;
};

// The warnings as the player and the playground get them: from the reports a session kept of its
// one parse of the text, copied out and linted after the session is gone.
std::vector<SongWarning> lintAsSubmitted(const std::string& text)
{
    Session* session = newSession();
    const uint32_t version = submitVersion(*session, text.data(), text.size());
    const std::vector<KeptReport> reports = keepReports(*session, version);
    freeSession(session);
    return lintReports(reports);
}

// Each song parses, and gives exactly its warnings, in order, each with its line and text, from
// its own parse and from a session's.
template <size_t N>
void expectWarnings(const Case (&cases)[N])
{
    for (const Case& c : cases) {
        ASSERT_EQ(startSong(c.text), 0) << c.text << synth.songError;
        const std::vector<SongWarning> warnings = lintSong(c.text);
        const std::vector<SongWarning> submitted = lintAsSubmitted(c.text);
        ASSERT_EQ(describe(submitted), describe(warnings)) << c.text;
        ASSERT_EQ(warnings.size(), c.warnings.size()) << c.text << "\ngot:" << describe(warnings);
        for (size_t i = 0; i < warnings.size(); i++) {
            EXPECT_EQ(warnings[i].line, c.warnings[i].line) << c.text << "\ngot:" << describe(warnings);
            EXPECT_NE(warnings[i].message.find(c.warnings[i].text), std::string::npos)
                << c.text << "\ngot:" << describe(warnings) << "\nexpected: " << c.warnings[i].text;
        }
    }
}

}  // namespace

TEST(SongLint, WarnsAboutLikelyMistakesWithTheirLines)
{
    const Case cases[] = {
        // Notes and commands that are none: each plays as an empty row.
        {song + "p1:c3,x3,e9,E3,B3\n",
         {{5, "\"x3\" is not a note or command and plays as an empty row"},
          {5, "\"e9\" is not a note or command and plays as an empty row: octaves run from 1 to 6"},
          {5, "\"E3\" is not a note or command and plays as an empty row: E and B have no sharp (did you mean f3?)"},
          {5, "\"B3\" is not a note or command and plays as an empty row: E and B have no sharp (did you mean c4?)"}}},
        {song + "p1:c#3,eb3,c-3,cb3\n",
         {{5, "\"c#3\" is not a note or command and plays as an empty row: a sharp is written as the uppercase letter (did you mean C3?)"},
          {5, "a flat is written as the sharp below (did you mean D3?)"},
          {5, "\"c-3\" is not a note or command and plays as an empty row (did you mean c3?)"},
          {5, "\"cb3\" is not a note or command and plays as an empty row: a flat is written as the sharp below (did you mean b2?)"}}},
        {song + "p1:Echo1,echo,vol50,VOL,stp\n",
         {{5, "\"Echo1\" is not a note or command and plays as an empty row (did you mean echo1?)"},
          {5, "\"echo\" is not a note or command and plays as an empty row (did you mean echo1 or echo0?)"},
          {5, "(did you mean vol,50?)"},
          {5, "\"VOL\" is not a note or command and plays as an empty row (did you mean vol?)"},
          {5, "\"stp\" is not a note or command and plays as an empty row (did you mean stop?)"}}},
        // Non-numbers where the format reads a number.
        {song + "p1:c3,vol,abc,sld,-3x\n",
         {{5, "the argument of vol, \"abc\", is not a number: it reads as 0"},
          {5, "the argument of sld, \"-3x\", is not a number: it reads as -3"}}},
        {"bpm:125x\ni1:saha,2,5o,1,400,0,0,60%\np1:c3\nt1:p1\n",
         {{1, "the tempo, \"125x\", is not a number: it reads as 125"},
          {2, "the decay of instrument 1, \"5o\", is not a number: it reads as 5"},
          {2, "the pan of instrument 1, \"60%\", is not a number: it reads as 60"}}},
        {song + "t1:p1,pp1,Loop,12\np2:c3\np0:c3\n",
         {{5, "entry \"pp1\" of track 1 reads as pattern 0"},
          {5, "\"Loop\" is no pattern (it reads as pattern 0): loop, in lowercase, ends a track"},
          {5, "entry \"12\" of track 1 reads as pattern 2: the first character is skipped (write p12)"}}},
        // A wave name that is none keeps the wave in force.
        {"bpm:125\ni1:saha,2,5,1,400,0\ni2:sinus,2,5,1,400,0\ni3:sine,2,5,1,400,0,0,50,0,9\ni4:1,2,5,1,400,0\n"
         "p1:c3\nt1:p1\nt2:p1\nt3:p1\nt4:p1\n",
         {{3, "\"sinus\" is not a wave (kantti, sini, saha, kohina): instrument 2 keeps the wave in force, saha"},
          {4, "\"sine\" is not a wave"},
          {4, "instrument 3 has 10 fields: those after the 9th (smoothing) are ignored"},
          {5, "\"1\" is not a wave (kantti, sini, saha, kohina): instrument 4 keeps the wave in force, saha"}}},
        // Tracks that never play, and patterns that no playing track reaches.
        {"bpm:125\ni1:saha,2,5,1,400,0\ni2:saha,2,5,1,400,0\np1:c3\nt2:p1\n",
         {{5, "track 2 never plays: tracks play from 1 up to the first gap, and track 1 is missing"}}},
        {song + "t3:p1\nt0:p1\nt2:\n",
         {{5, "track 3 never plays: tracks play from 1 up to the first gap, and track 2 has no entries"},
          {6, "track 0 never plays: tracks are numbered from 1"}}},
        {"bpm:125\ni1:saha,2,5,1,400,0\np1:c3\n", {{0, "no track plays, so the song is silent"}}},
        {song + "p2:c3\np3:d3\nt1:p1,loop,p3\n",
         {{5, "pattern 2 is never played"},
          {6, "pattern 3 is never played"},
          {7, "the entries after loop in track 1 never play"}}},
        // Heads that the format ignores or reads otherwise.
        {song + "P2:c3\nBPM:130\nbpm2:130\npattern:c3\n",
         {{5, "the head \"P2\" is not one of bpm, iN, pN or tN: the line is ignored"},
          {6, "the head \"BPM\" is not one"},
          {7, "the head \"bpm2\" is not one"},
          {8, "the head \"pattern\" is not p and a number: the line reads as pattern 0"},
          {8, "pattern 0 is never played"}}},
        // Lines are counted as an editor counts them: carriage returns, blank and comment lines too.
        {"bpm:125\r\n\r\n# the bass\r\ni1 : saha, 2, 5, 1, 400, 0\r\np1: c3, x3\r\nt1: p1\r\n",
         {{5, "\"x3\" is not a note or command"}}},
        {song + comments(996) + "t2:p1\np2:c3\n",
         {{1001, "only the first 1000 lines are read"}}},
    };
    expectWarnings(cases);
}

TEST(SongLint, LeavesTheUsualHabitsAlone)
{
    const std::string habits[] = {
        song + "p1:c3,00,0,x,--,...,C3,b6,echo1,echo0,stop,vol,50,sld,-3,C\n",
        "bpm:125\n#comment\n# i9:sinus\ni1:-,2,5,1,400,0\ni2:kantti,2,5,1,400,0,-5,100,10\np1:c3\n"
        "t1:p1,x1,loop\nt2:p1\nauthor:me\n",
    };
    for (const std::string& text : habits) {
        ASSERT_EQ(startSong(text), 0) << text << synth.songError;
        EXPECT_TRUE(lintSong(text).empty()) << text << "\ngot:" << describe(lintSong(text));
    }
    // The demo's own song: its kick, which clips alone as the demo has always played it, and its
    // two sketches, which no track plays.
    const std::vector<SongWarning> warnings = lintSong(embeddedSongText());
    ASSERT_EQ(warnings.size(), 3u) << describe(warnings);
    EXPECT_EQ(warnings[0].message.find("decay 16 is longer than attack 2"), 0u) << describe(warnings);
    EXPECT_EQ(warnings[1].message, "pattern 11 is never played");
    EXPECT_EQ(warnings[2].message, "pattern 16 is never played");
}

TEST(SongLint, LeavesTheDemosRecordAlone)
{
    // The lint parses the song it reads: into a record of its own, not the demo's.
    ASSERT_EQ(startSong(embeddedSongText()), 0);
    const std::vector<unsigned char> before(reinterpret_cast<const unsigned char*>(&synth.state),
                                            reinterpret_cast<const unsigned char*>(&synth.state + 1));
    const std::vector<float> pool(synth.samplePool, synth.samplePool + synth.samplePoolUsed);
    const char* const parsedText = synth.songText;
    EXPECT_FALSE(lintSong("bpm:60\ni2:sini,1,1,1,1,0\np3:x3\nt2:p3\n").empty());
    EXPECT_EQ(std::memcmp(before.data(), &synth.state, sizeof synth.state), 0);
    EXPECT_EQ(pool, std::vector<float>(synth.samplePool, synth.samplePool + synth.samplePoolUsed));
    EXPECT_EQ(synth.songText, parsedText);
}

TEST(SongLint, ReadsFilesAndFormatsWarnings)
{
    EXPECT_TRUE(lintSongFile("/nonexistent/song.txt").empty());
    const std::vector<SongWarning> warnings = lintSongFile(KU_SOURCE_DIR "/data/song.txt");
    ASSERT_EQ(warnings.size(), 3u) << describe(warnings);
    EXPECT_EQ(formatSongWarning("song.txt", warnings[1]),
              "song.txt: line " + std::to_string(warnings[1].line) + ": warning: pattern 11 is never played");
    EXPECT_EQ(formatSongWarning("song.txt", {0, "no track plays"}), "song.txt: warning: no track plays");
}

// What a musician types by mistake, and what the lint says: the song plays, with the warning.
TEST(SongLint, NamesTheMistakesMusiciansMake)
{
    const Case cases[] = {
        {song + "t1:p1,lop\np0:c3\n", {{5, "\"lop\" is no pattern (it reads as pattern 0): loop, in lowercase, ends a track"}}},
        {"bpm:125\nBPM:120\ni1:saha,2,5,1,400,0\np1:c3\nt1:p1\n",
         {{2, "the head \"BPM\" is not one of bpm, iN, pN or tN: the line is ignored (did you mean bpm?)"}}},
        {song + "p2 e3,c3\n",
         {{5, "the line has no colon, so all of it is the head: pattern 2 is defined with nothing in it (write p2:e3,...)"},
          {5, "pattern 2 is never played"}}},
        // Tabs are not removed as blanks are: before a note, an entry or a head they change what it is.
        {song + "p1:c3,\te3\nt1:p1,\tp1\n\tp2:c3\np0:c3\n",
         {{5, "\"<tab>e3\" holds a tab, which is not removed as blanks are: it is no note or command"},
          {6, "entry \"<tab>p1\" of track 1 reads as pattern 0: a tab is not removed as blanks are"},
          {7, "the line begins with a tab, which is not removed as blanks are: the head \"<tab>p2\""}}},
        {song + "p1:a3;00,e4:a3,c3\n",
         {{5, "\"a3;00\" is not a note or command and plays as an empty row: the character ';' cannot stand inside a row"},
          {5, "\"e4:a3\" is not a note or command and plays as an empty row: the character ':' cannot stand inside a row"}}},
        {"bpm:125\ni1:saha,2,5,1,400,0\ni2:saw,2,5,1,400,0\ni3:kohnia,2,5,1,400,0\np1:c3\nt1:p1\nt2:p1\nt3:p1\n",
         {{3, "\"saw\" is not a wave (kantti, sini, saha, kohina): instrument 2 keeps the wave in force, saha (did you mean saha?)"},
          {4, "instrument 3 keeps the wave in force, saha (did you mean kohina?)"}}},
        // The gap comes first: the patterns that only its tracks name follow from it.
        {song + "p2:c3\np3:d3\nt3:p2\nt4:p3\n",
         {{7, "track 3 never plays: tracks play from 1 up to the first gap, and track 2 is missing"},
          {8, "track 4 never plays"},
          {5, "pattern 2 is never played (only tracks that never play name it: 3)"},
          {6, "pattern 3 is never played (only tracks that never play name it: 4)"}}},
        // Instruments that make no sound, or clip alone.
        {"bpm:125\ni1:saha,2,5,1,400,0,0,50,100\ni2:saha,2,5,1,400,0,0,50,150\ni3:sini,4,4,1,400,0\n"
         "i4:saha,1,0,0,1,0\ni5:sini,2,16,1,4000,0,-60\np1:c3\nt1:p1\nt2:p1\nt3:p1\nt4:p1\nt5:p1\n",
         {{2, "instrument 1 makes no sound: smoothing 100 only holds the filter's last value"},
          {3, "instrument 2 runs away: smoothing 150 feeds the filter more than it had"},
          {4, "instrument 3 is nearly silent: its decay equals its attack"},
          {5, "instrument 4's envelope lasts 2 samples, under a millisecond"},
          {6, "decay 16 is longer than attack 2: the level passes through 0 and holds inverted at -7, so instrument 5 alone clips the mix"}}},
    };
    expectWarnings(cases);
}

// A song the parser refuses keeps its one line, with the likely cause the lint saw added to it.
TEST(SongLint, ARefusalNamesItsLikelyCause)
{
    const struct {
        std::string text;
        const char* line;  // the parser's reason and the hint, as the tools print them
    } cases[] = {
        {song + "t1:p1,Loop\n",
         "line 5: track 1 plays pattern 0, which is not defined (\"Loop\" is no pattern (it reads as pattern 0): loop, in "
         "lowercase, ends a track by going back to its start (did you mean loop?))"},
        {"BPM:120\ni1:saha,2,5,1,400,0\np1:c3\nt1:p1\n",
         "line 2: instrument 1 comes before the tempo line (bpm:...) (line 1 may be why: the head \"BPM\" is not one of "
         "bpm, iN, pN or tN: the line is ignored (did you mean bpm?))"},
        {"bpm:125\ni1:saha,2,5,1,400,0\np1 e3,c3\nx:1\nt1:p1\n",
         "line 5: track 1 plays pattern 1, which has no rows (line 3 may be why: the line has no colon, so all of it is "
         "the head: pattern 1 is defined with nothing in it (write p1:e3,...))"},
        {song + "t1:p1,\tp1\n",
         "line 5: track 1 plays pattern 0, which is not defined (entry \"<tab>p1\" of track 1 reads as pattern 0: a tab "
         "is not removed as blanks are, so it takes the place of the skipped first character (use blanks to align))"},
        // Nothing behind it that the lint can see: the reason alone.
        {"bpm:125\ni1:saha,2,5,1,400,0\np1:c3\nt1:loop\n", "line 4: track 1 starts with loop"},
    };
    for (const auto& c : cases) {
        ASSERT_LT(startSong(c.text), 0) << c.text;
        EXPECT_EQ(synth.songError + refusalHint(lintSong(c.text), synth.songError), c.line) << c.text;
    }
}

// A token of any length is quoted by its start: a warning stays short enough for a screen to
// show at once, whatever line a song holds.
TEST(SongLint, QuotesLongTokensByTheirStart)
{
    const std::string longWord(200000, 'q');
    const std::string head = "bpm:125\n", instrument = "i1:saha,2,5,1,400,0\n";
    const std::string texts[] = {
        head + instrument + "p1:c3,a3;" + longWord + "\nt1:p1\n",           // not a note or command
        head + instrument + "p1:c3,\te" + longWord + "\nt1:p1\n",          // a tab in it
        head + instrument + "p1:c3\nt1:p1," + longWord + "\n",              // an entry that is no pattern
        head + "i1:" + longWord + ",2,5,1,400,0\np1:c3\nt1:p1\n",           // not a wave
        head + instrument + "p1:c3\nt1:p1\np2" + std::string(200000, 'e') + ",c3\n",  // no colon
    };
    for (const std::string& line : texts) {
        const std::vector<SongWarning> warnings = lintSong(line);
        ASSERT_FALSE(warnings.empty()) << line.substr(0, 50);
        for (const SongWarning& w : warnings) {
            EXPECT_LT(w.message.size(), 400u) << line.substr(0, 20) << ": " << w.message.substr(0, 200);
            if (w.message.find("qqqq") != std::string::npos || w.message.find("eeee") != std::string::npos) {
                EXPECT_NE(w.message.find("..."), std::string::npos) << w.message.substr(0, 200);
            }
        }
    }
}
