// The player's terminal screen (ncurses): the view it draws, its keys, and the one-line status for when there is no terminal.
// SPDX-License-Identifier: MIT
#pragma once

#include "row_map.h"
#include "synth.h"

#include <string>
#include <vector>

struct TrackView {
    int track;
    int pattern;      // -1: not started or finished
    int patternRow;   // row within the pattern, from 0
    int patternRows;
    float level;      // 0..1, the voice's loudness now
    bool silenced;
};

struct ScreenView {
    std::string songName;
    int32_t row = 0;
    double seconds = 0;
    bool paused = false;
    bool watching = false;
    int32_t loopStart = -1, loopEnd = -1;
    double peak = 0;         // 0..1 of the mix's full scale, since the last view
    long long clipped = 0;
    double mixMean = 0, mixMax = 0;  // shares of one buffer's duration
    std::vector<TrackView> tracks;
    std::vector<std::string> messages;  // newest last
    int messageScroll = 0;              // lines scrolled back from the newest message
    std::string prompt;                 // what the keys wait for, shown instead of the keys' help
    bool tracker = false;               // the tracker view instead of the track table
    const SynthState* record = nullptr; // the song being heard, for the tracker view
    const SongRowMap* rows = nullptr;   // where its tracks stand at every row
    int playedTracks = 0;               // its tracks 1 .. playedTracks
};

// What readKey returns for the keys that are no character; Enter comes as '\n', Backspace as '\b'.
constexpr int keyLeft = 0x10001, keyRight = 0x10002, keyPageUp = 0x10003, keyPageDown = 0x10004;

bool openScreen();   // false when the terminal cannot be driven
void closeScreen();
void drawScreen(const ScreenView& view);
int readKey(int waitMilliseconds);  // a key, or -1 when none came in time
std::string statusLine(const ScreenView& view);
