// The row map against the sequencer itself: at every row, each track's entry and slot as the mixer's own positions say.
// SPDX-License-Identifier: MIT
#include "row_map.h"
#include "synth.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Rows of 22 frames: the mixer steps many rows quickly.
const std::string fast = "bpm:30000\n";
const std::string instruments = "i1:saha,2,5,1,30,0,0\ni2:sini,2,7,1,30,2,0,70,30\ni3:kohina,2,5,1,20,0,-1\n";

struct Case {
    const char* name;
    std::string text;
};

const Case cases[] = {
    // Patterns of 3, 5 (two of them two-slot rows) and 1 rows; a track that loops, one that ends,
    // one whose entry after its loop never plays, one above a gap (not played).
    {"uneven patterns, a loop, an end",
     fast + instruments + "i5:saha,2,5,1,30,0,0\np1:c3,00,00\np2:vol,50,e3,sld,5,00,stop\np3:c4\n"
                          "t1:p1,p2,loop\nt2:p3,p2,p1\nt3:p2,loop,p1\nt5:p1\n"},
    // A one-row pass looping every row; a track of one entry that ends after its first row.
    {"one-row loop, one-row end", fast + instruments + "p0:c3\np7:00,vol,9\nt1:p0,loop\nt2:p0\nt3:p7,p0,p7,loop\n"},
    // A pattern that ends in a two-slot row, played back to back with itself.
    {"two-slot last row", fast + instruments + "p1:c3,sld,-4\np2:vol,20\nt1:p1,p1,p2,loop\nt2:p2,p2,p1\n"},
};

// A random song: up to 6 patterns of 1 to 8 rows (notes, empty rows, commands with and without
// an argument), up to 4 tracks of 1 to 6 entries, each ending or looping, now and then an entry
// after the loop or a track above a gap.
std::string randomSong(std::mt19937& random)
{
    auto upTo = [&](int n) { return int(random() % uint32_t(n + 1)); };
    static const char* const rows[] = {"c3", "00", "e4", "stop", "echo1", "echo0", "vol,70", "sld,-3"};
    std::string text = fast;
    const int patterns = 1 + upTo(5);
    for (int p = 1; p <= patterns; p++) {
        text += "p" + std::to_string(p) + ":";
        const int n = 1 + upTo(7);
        for (int k = 0; k < n; k++)
            text += std::string(k ? "," : "") + rows[upTo(7)];
        text += "\n";
    }
    const int tracks = 1 + upTo(3);
    for (int t = 1; t <= tracks; t++) {
        const int n = t == tracks && upTo(5) == 0 ? t + 1 + upTo(2) : t;  // sometimes above a gap
        text += "i" + std::to_string(n) + ":saha,2,5,1,30,0,0\nt" + std::to_string(n) + ":";
        const int entries = 1 + upTo(5);
        for (int e = 0; e < entries; e++)
            text += std::string(e ? "," : "") + "p" + std::to_string(1 + upTo(patterns - 1));
        if (upTo(1))
            text += upTo(3) ? ",loop" : ",loop,p1";
        text += "\n";
    }
    return text;
}

// Steps the mixer row by row through a few passes of the song and compares the map with its
// positions once each row has begun (and before the first row, when every track is yet to start).
// "" when they agree everywhere, else the first difference.
std::string compareWithSequencer(const std::string& text)
{
    auto s = std::make_unique<Synth>();
    initSynth(*s, deviceRate);
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    if (parseSong(*s, copy.data()) != 0)
        return "refused: " + std::string(s->songError);
    SongRowMap map;
    makeRowMap(*s, map);
    const SynthState& st = s->state;
    const int32_t rowLength = st.rowLength;
    std::vector<uint8_t> out(size_t(rowLength) * deviceFrameBytes);
    // The row each entry was first seen at, to check entryFirstRow.
    std::vector<std::vector<int64_t>> firstSeen(channelSlots, std::vector<int64_t>(trackSlots, -1));
    const int64_t lastRow = 2 * map.rows + 3;  // every loop comes back, every end is passed
    for (int64_t row = -1; row <= lastRow; row++) {
        if (row >= 0)
            mixFrames(*s, out.data(), 1);
        for (int j = 0; j < channelSlots; j++) {
            const RowPlace place = rowPlace(map, j, row);
            const int32_t entry = st.trackPos[j], at = st.patternPos[j];
            const std::string where = "row " + std::to_string(row) + ", track " + std::to_string(j) + ": ";
            if (place.entry != entry)
                return where + "entry " + std::to_string(place.entry) + ", the sequencer's " + std::to_string(entry);
            if (entry < 0)
                continue;
            if (firstSeen[size_t(j)][size_t(entry)] < 0)
                firstSeen[size_t(j)][size_t(entry)] = row;
            const int32_t* slots = st.patterns[st.tracks[j][entry]];
            // After a vol or sld the sequencer stands on its argument.
            if (place.pattern != st.tracks[j][entry] || place.slot + rowSlots(slots[place.slot]) - 1 != at)
                return where + "pattern " + std::to_string(place.pattern) + " slot " + std::to_string(place.slot) +
                       ", the sequencer's pattern " + std::to_string(st.tracks[j][entry]) + " slot " + std::to_string(at);
            if (rowFirstSlot(map, place.pattern, place.patternRow) != place.slot ||
                slotRow(map, place.pattern, at) != place.patternRow)
                return where + "row " + std::to_string(place.patternRow) + " of the pattern and slot " +
                       std::to_string(place.slot) + " do not answer each other";
        }
        if (row >= 0)
            mixFrames(*s, out.data(), rowLength - 1);
    }
    for (int j = 0; j < channelSlots; j++)
        for (int e = 0; e < trackSlots; e++)
            if (entryFirstRow(map, j, e) != firstSeen[size_t(j)][size_t(e)])
                return "track " + std::to_string(j) + " entry " + std::to_string(e) + ": first row " +
                       std::to_string(entryFirstRow(map, j, e)) + ", first heard at " +
                       std::to_string(firstSeen[size_t(j)][size_t(e)]);
    return "";
}

TEST(RowMap, AgreesWithTheSequencerRowByRow)
{
    for (const Case& c : cases)
        EXPECT_EQ(compareWithSequencer(c.text), "") << c.name << "\n" << c.text;
}

TEST(RowMap, AgreesWithTheSequencerOnRandomSongs)
{
    for (uint32_t seed = 1; seed <= 40; seed++) {
        std::mt19937 random(seed);
        const std::string text = randomSong(random);
        EXPECT_EQ(compareWithSequencer(text), "") << "seed " << seed << "\n" << text;
    }
}

// What the map says of a pattern's slots besides the rows the sequencer reaches: the end
// marker's slot and beyond belong to no row; a pattern no played track reaches (2: only after a
// loop; 3: only by a track not played) has none.
TEST(RowMap, SlotsBeyondAPatternBelongToNoRow)
{
    auto s = std::make_unique<Synth>();
    initSynth(*s, deviceRate);
    std::string text = fast + instruments + "p1:c3,vol,50,00\np2:c3\np3:c3\nt1:p1,loop,p2\nt3:p3\n";
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    ASSERT_EQ(parseSong(*s, copy.data()), 0) << s->songError;
    SongRowMap map;
    makeRowMap(*s, map);
    const struct {
        int pattern;
        int32_t slot, row;
    } slots[] = {{1, 0, 0}, {1, 1, 1}, {1, 2, 1}, {1, 3, 2}, {1, 4, -1}, {1, 99, -1}, {1, -1, -1}, {2, 0, -1}, {3, 0, -1}, {-1, 0, -1}};
    for (const auto& c : slots)
        EXPECT_EQ(slotRow(map, c.pattern, c.slot), c.row) << "pattern " << c.pattern << " slot " << c.slot;
    EXPECT_EQ(patternRowCount(map, 1), 3);
    EXPECT_EQ(patternRowCount(map, 2), 0);
    EXPECT_EQ(patternRowCount(map, 3), 0);
    EXPECT_EQ(rowFirstSlot(map, 1, 3), -1);
}

}  // namespace
