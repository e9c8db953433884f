// Where every track of a song stands at every row: the map made from a parsed record, and its answers.
// SPDX-License-Identifier: MIT
#include "row_map.h"

#include <algorithm>

void makeRowMap(const Synth& s, SongRowMap& map)
{
    const SynthState& st = s.state;
    map.played = playedChannels(s);
    // Only the patterns played have rows here: the others' slots are whatever the parser left.
    bool reached[patternCount] = {};
    for (int j = 1; j < map.played; j++)
        for (int e = 0; e < trackSlots && st.tracks[j][e] >= 0; e++)
            reached[st.tracks[j][e]] = true;
    map.patternStart[0] = 0;
    map.rowSlot.clear();
    for (int p = 0; p < patternCount; p++) {
        int k = 0;
        // Each reached pattern pushes the first slot of every row, stepping by rowSlots: rows of
        // 1, 2 and 1 slots before the end marker at slot 4 push 0, 1 and 3.
        for (; reached[p] && k < patternSlots && st.patterns[p][k] != endMarker; k += rowSlots(st.patterns[p][k]))
            map.rowSlot.push_back(uint8_t(k));
        // The closing slot is pushed for every pattern, even an unreached one, so each pattern has
        // one more element than its rows and patternRowCount gives 0 there.
        map.rowSlot.push_back(uint8_t(k));
        map.patternStart[p + 1] = int32_t(map.rowSlot.size());
    }
    map.rows = 0;
    map.loops = false;
    for (int j = 0; j < channelSlots; j++) {
        std::fill(std::begin(map.entryStart[j]), std::end(map.entryStart[j]), -1);
        std::fill(std::begin(map.entryPattern[j]), std::end(map.entryPattern[j]), int16_t(-1));
        map.passEntries[j] = 0;
        map.trackLoops[j] = false;
        if (j < 1 || j >= map.played)
            continue;
        // The parser leaves room for the end marker, so a track's entries leave entryStart room
        // for the pass's rows; a played entry names a pattern with rows.
        int32_t row = 0, e = 0;
        // Each entry starts where the rows of the entries before it end: patterns of 4 and 2 rows
        // give starts 0 and 4, and 6 is stored at e = 2.
        for (; e < trackSlots - 1 && st.tracks[j][e] >= 0; e++) {
            map.entryStart[j][e] = row;
            map.entryPattern[j][e] = int16_t(st.tracks[j][e]);
            row += patternRowCount(map, st.tracks[j][e]);
        }
        // This closing start is the pass length that passRows reads and the upper bound that
        // rowPlace searches below.
        map.entryStart[j][e] = row;
        map.passEntries[j] = e;
        map.trackLoops[j] = st.tracks[j][e] == loopMarker;
        map.rows = std::max<int64_t>(map.rows, row);
        map.loops |= map.trackLoops[j];
    }
}

RowPlace rowPlace(const SongRowMap& map, int track, int64_t row)
{
    const RowPlace none{-1, -1, -1, -1};
    if (track < 1 || track >= map.played || row < 0)
        return none;
    const int32_t* starts = map.entryStart[track];
    const int32_t entries = map.passEntries[track];
    const int64_t pass = passRows(map, track);
    if (pass <= 0)
        return none;
    // Past its pass a looping track folds back, so pass 6 and row 13 become row 1; any other track
    // has ended.
    if (row >= pass) {
        if (!map.trackLoops[track])
            return RowPlace{-2, -1, -1, -1};
        row %= pass;
    }
    // upper_bound finds the first entry starting after row, so the entry before it holds row:
    // starts 0 and 4 with row 5 give entry 1, row 1 of its pattern.
    const int32_t e = int32_t(std::upper_bound(starts, starts + entries, int32_t(row)) - starts) - 1;
    const int32_t p = map.entryPattern[track][e];
    const int32_t inPattern = int32_t(row) - starts[e];
    return RowPlace{e, p, inPattern, map.rowSlot[size_t(map.patternStart[p] + inPattern)]};
}

int64_t passRows(const SongRowMap& map, int track)
{
    return track < 1 || track >= map.played ? 0 : map.entryStart[track][map.passEntries[track]];
}

int64_t entryFirstRow(const SongRowMap& map, int track, int entry)
{
    if (track < 1 || track >= map.played || entry < 0 || entry >= map.passEntries[track])
        return -1;
    return map.entryStart[track][entry];
}

int32_t patternRowCount(const SongRowMap& map, int pattern)
{
    if (pattern < 0 || pattern >= patternCount)
        return 0;
    // One less, for the closing slot kept after the rows.
    return map.patternStart[pattern + 1] - map.patternStart[pattern] - 1;
}

int32_t slotRow(const SongRowMap& map, int pattern, int32_t slot)
{
    const int32_t rows = patternRowCount(map, pattern);
    if (slot < 0 || rows == 0)
        return -1;
    const auto first = map.rowSlot.begin() + map.patternStart[pattern];
    // first[rows] is the closing slot, so any slot at or past it lies outside the pattern's rows.
    if (slot >= first[rows])
        return -1;
    // An argument slot falls to the row before it: first slots 0, 1 and 3 with slot 2 give row 1.
    return int32_t(std::upper_bound(first, first + rows, slot) - first) - 1;
}

int32_t rowFirstSlot(const SongRowMap& map, int pattern, int32_t row)
{
    if (row < 0 || row >= patternRowCount(map, pattern))
        return -1;
    return map.rowSlot[size_t(map.patternStart[pattern] + row)];
}
