// Where every track of a song stands at every row: made once from a parsed record, then read by anyone.
// SPDX-License-Identifier: MIT
//
// The sequencer moves each played track through its entries, and each entry through its
// pattern's rows (a vol or sld row takes two slots); a track that ends in `loop` starts again at
// its first entry, any other stops after its last. The map answers from tables what stepping the
// sequencer would say, without stepping it: a front end asks it where a track is at a row, at which
// row an entry first plays, which row of its pattern a slot is in. Its size is bounded by the song's
// fixed tables (a byte per pattern row and per pattern, besides about 20 KB).
#pragma once

#include "synth.h"

#include <cstdint>
#include <vector>

// Where one track stands at a row.
struct RowPlace {
    int32_t entry;       // its entry in its track; -1 not started (a row before 0, a track not played), -2 ended
    int32_t pattern;     // the pattern that entry plays, -1 with no entry
    int32_t patternRow;  // the row within that pattern, from 0; -1 with no entry
    int32_t slot;        // the slot of the row's event (the vol or sld, where the sequencer then stands
                         // on its argument, one slot on); -1 with no entry
};

struct SongRowMap {
    int32_t played = 1;                            // tracks 1 .. played-1 play
    int64_t rows = 0;                              // rows until every played track has played its last entry once
    bool loops = false;                            // some played track ends in loop (the song never ends)
    int32_t passEntries[channelSlots] = {};        // entries of each played track before its end or its loop
    bool trackLoops[channelSlots] = {};            // it ends in loop: after its last entry, its first again
    int32_t entryStart[channelSlots][trackSlots];  // the row at which entry e first starts; at passEntries, the pass's rows
    int16_t entryPattern[channelSlots][trackSlots];  // the pattern entry e plays
    int32_t patternStart[patternCount + 1];        // where pattern p's list begins in rowSlot (it ends at p + 1's)
    std::vector<uint8_t> rowSlot;                  // by pattern, the first slot of each row, then the end marker's
                                                   // slot; a pattern no played track reaches has no rows here
};

// The map of the song parsed into `s` (accepted by parseSong).
void makeRowMap(const Synth& s, SongRowMap& map);
// Where `track` stands at `row`, as the sequencer has it once that row has begun.
RowPlace rowPlace(const SongRowMap& map, int track, int64_t row);
// Rows of `track`'s first pass: up to its end, or up to its loop; 0 for a track not played.
int64_t passRows(const SongRowMap& map, int track);
// The row at which entry `entry` of `track` first starts playing; -1 when it never plays (the
// loop marker or beyond, a track not played).
int64_t entryFirstRow(const SongRowMap& map, int track, int entry);
// Rows pattern `pattern` plays (0 when no played track reaches it).
int32_t patternRowCount(const SongRowMap& map, int pattern);
// The row of pattern `pattern` that slot `slot` belongs to (an argument, its command's row); -1
// beyond its rows.
int32_t slotRow(const SongRowMap& map, int pattern, int32_t slot);
// The first slot of row `row` of pattern `pattern`; -1 beyond its rows.
int32_t rowFirstSlot(const SongRowMap& map, int pattern, int32_t row);
