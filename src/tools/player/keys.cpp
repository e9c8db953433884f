// The player's key map: what each key does, and the numbers typed after m, s and g.
// SPDX-License-Identifier: MIT
#include "player.h"

#include "tracklist.h"

#include <algorithm>

// Track numbers run from 1 to the heard version's played channels less one, and track n is bit n
// of the mute and solo masks. Until a version has been heard the count is 0, so every track number
// is refused.
int Player::playedTracks() const
{
    return snap.status.heardVersion ? snap.status.playedChannels - 1 : 0;
}

// Gives the line for the number being typed, with an underscore as the cursor after the digits, or
// an empty string when nothing is asked.
std::string Player::prompt() const
{
    switch (asking) {
    case Asking::mute:
        return "mute or unmute track: " + typed + "_  (1 to " + std::to_string(playedTracks()) + ", Enter; Esc: none)";
    case Asking::solo:
        return "solo track: " + typed + "_  (1 to " + std::to_string(playedTracks()) +
               ", Enter; the same again ends the solo; Esc: none)";
    case Asking::bar:
        return "go to bar: " + typed + "_  (from 0, Enter; Esc: stay)";
    case Asking::nothing:
        break;
    }
    return "";
}

// A digit, Enter, Backspace or Esc while a number is asked for. A track number that no longer
// number can begin (8 when the song has 10 tracks) needs no Enter.
void Player::answer(int key)
{
    // 27 is Esc: the question closes and nothing typed takes effect.
    if (key == 27) {
        asking = Asking::nothing;
        return;
    }
    // With nothing typed, Backspace does nothing and the question stays open.
    if (key == '\b') {
        if (!typed.empty())
            typed.pop_back();
        return;
    }
    // At most six digits are kept, so std::stol cannot overflow. A further digit is dropped, but
    // it can still complete a track question.
    if (key >= '0' && key <= '9' && typed.size() < 6)
        typed += char(key);
    // -1 stands for nothing typed: Enter then closes the question and does nothing.
    const long number = typed.empty() ? -1 : std::stol(typed);
    const bool track = asking != Asking::bar;
    // With 10 tracks, typing 2 gives 20 > 10, which completes at once. Typing 1 gives 10, which
    // waits for another digit or Enter. A bar number always needs Enter.
    const bool complete = key == '\n' || (track && number * 10 > playedTracks());
    if (!complete)
        return;
    // The kind of question is kept before it is cleared, because mute or solo is chosen
    // afterwards.
    const Asking what = asking;
    asking = Asking::nothing;
    if (number < 0)
        return;
    if (!track) {
        // The bar becomes its first row. The cap at INT32_MAX / 2 keeps a six-digit bar from
        // overflowing the int32_t row.
        jumpTo(int32_t(std::min<long>(number * rowsPerBar, INT32_MAX / 2)));
        return;
    }
    if (number < 1 || number > playedTracks()) {
        say("the song plays no track " + typed + " (it plays tracks 1 to " + std::to_string(playedTracks()) + ")");
        return;
    }
    // Mute flips track n's bit. Solo on the track already soloed clears it; any other track
    // replaces it. applyMute then passes on both masks.
    const uint32_t bit = uint32_t(1) << number;
    if (what == Asking::mute)
        muted ^= bit;
    else
        solo = solo == bit ? 0 : bit;
    applyMute();
}

void Player::ask(Asking what)
{
    asking = what;
    typed.clear();
}

void Player::onKey(int key, bool& quit)
{
    // While a question is open, every key is an answer, so q or space typed then are not commands.
    if (asking != Asking::nothing) {
        answer(key);
        return;
    }
    // A jump still pending counts as the position, so repeated left or right presses add up before
    // the first one lands.
    const int32_t row = jumpTarget >= 0 ? jumpTarget : playingRow();
    // Rounds the playing row down to its bar: with 16 rows a bar, row 37 gives 32.
    const int32_t barStart = playingRow() / rowsPerBar * rowsPerBar;
    switch (key) {
    case 'q':
    case 'Q':
        quit = true;
        break;
    case ' ':
        setPaused(*controller, !paused(*controller));
        break;
    case keyLeft:
        jumpTo(row - rowsPerBar);
        break;
    case keyRight:
        jumpTo(row + rowsPerBar);
        break;
    // Loop points fall on bars: [ the start of the bar playing, ] the end of it.
    case '[':
        // The current end is kept only if it still lies after the new start; otherwise the loop
        // gets no end (-1).
        setLoop(barStart, loopEnd > barStart ? loopEnd : -1);
        break;
    case ']':
        // The start must lie at or before this bar. With the start at 48 and the bar at 32 to 47,
        // 48 <= 48 refuses.
        if (loopStart < 0 || barStart + rowsPerBar <= loopStart)
            say("set the loop's start with [ first, in this bar or before it");
        else
            setLoop(loopStart, barStart + rowsPerBar);
        break;
    case 'l':
    case 'L':
        setLoop(barStart, barStart + rowsPerBar);
        break;
    case '\\':
        setLoop(-1, -1);
        break;
    case 'm':
    case 'M':
        ask(Asking::mute);
        break;
    case 's':
    case 'S':
        ask(Asking::solo);
        break;
    case 'g':
    case 'G':
        ask(Asking::bar);
        break;
    case 'v':
    case 'V':
        tracker = !tracker;
        break;
    case keyPageUp:
        // Only PgDn has a bound here: it stops the scroll at 0.
        messageScroll += 3;
        break;
    case keyPageDown:
        messageScroll = std::max(0, messageScroll - 3);
        break;
    case 'r':
    case 'R':
        requestReload();
        break;
    default:
        // Digits 1 to 9 toggle that track and 0 toggles track 10, only when the song plays that
        // track. Any other key is ignored.
        if (key >= '0' && key <= '9' && (key == '0' ? 10 : key - '0') <= playedTracks()) {
            muted ^= uint32_t(1) << (key == '0' ? 10 : key - '0');
            applyMute();
        }
    }
}
