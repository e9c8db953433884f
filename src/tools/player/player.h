// The player's main-thread side: what the user asked for, the session's latest snapshot and the messages; its keys and its view.
// SPDX-License-Identifier: MIT
#pragma once

#include "controller.h"
#include "options.h"
#include "screen.h"
#include "watcher.h"

#include <cstdint>
#include <string>
#include <vector>

// The main thread's side: what the user asked for, what the session says, the messages.
struct Player {
    Options options;
    Controller* controller = nullptr;
    Watcher watcher;
    PlayerSnapshot snap;          // the latest look at the session
    std::string pendingText;      // the last text sent and not answered yet
    uint64_t sent = 0;            // texts sent to the session
    uint32_t heard = 0;           // the version the device plays
    int32_t loopStart = -1, loopEnd = -1;
    int32_t jumpTarget = -1;      // a jump asked for and not heard landing yet
    uint32_t jumpCommand = 0;     // its command
    uint32_t muted = 0, solo = 0;
    int32_t peakSinceView = 0;
    std::vector<std::string> messages;
    bool ui = false;

    // A number being typed after m, s or g; Enter applies it, Esc forgets it.
    enum class Asking { nothing, mute, solo, bar };
    Asking asking = Asking::nothing;
    std::string typed;
    bool tracker = false;
    int messageScroll = 0;

    // The song's likely mistakes, which it plays nonetheless.
    void sayWarnings(const std::vector<SongWarning>& warnings);
    void say(const std::string& message);
    int32_t rowLength() const;
    int32_t playingRow() const;
    void applyMute();
    void jumpTo(int32_t row);
    void setLoop(int32_t first, int32_t end);
    void reload(const std::string& text);
    void requestReload();
    // Everything the main thread does between two looks at the keys.
    void step();
    int playedTracks() const;
    std::string prompt() const;
    // A digit, Enter, Backspace or Esc while a number is asked for. A track number that no longer
    // number can begin (8 when the song has 10 tracks) needs no Enter.
    void answer(int key);
    void ask(Asking what);
    void onKey(int key, bool& quit);
    ScreenView view();
};
