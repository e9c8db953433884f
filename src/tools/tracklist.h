// Command-line values the tools share: whole rows, row ranges and track lists ("1,3").
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

// A whole row number from 0; false for anything else.
bool parseRowNumber(const char* text, int32_t& row);

// "A:B", rows A to B-1 with A < B; false for anything else.
bool parseRowRange(const char* text, int32_t& first, int32_t& end);

// Track numbers from 1 to the last track slot, separated by commas, as bits (bit n: track n);
// false with `error` set for anything else.
bool parseTrackList(const char* text, uint32_t& tracks, std::string& error);

// True when every track in `tracks` (bits as above) is one of the song's played tracks 1 ..
// played - 1; else false with `error` naming the first that is not.
bool tracksPlayed(uint32_t tracks, int played, std::string& error);

// The tracks left out of the mix: those muted, and with a solo list all the tracks not in it.
uint32_t silencedTracks(uint32_t muted, uint32_t solo);
