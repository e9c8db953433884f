// The player's screen: position, meters, the tracks or a tracker view of their rows, messages, keys.
// SPDX-License-Identifier: MIT
#include "screen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <curses.h>

namespace {

SCREEN* terminal;

std::string bar(double share, int width)
{
    const int filled = share <= 0 ? 0 : share >= 1 ? width : int(share * width + 0.5);
    return std::string(size_t(filled), '#') + std::string(size_t(width - filled), '.');
}

std::string decibels(double share)
{
    char text[16];
    if (share <= 0)
        std::snprintf(text, sizeof text, "-inf dB");
    else
        std::snprintf(text, sizeof text, "%.1f dB", 20 * std::log10(share));
    return text;
}

// Rows, bars and the rows of a bar all count from 0, as --from and --loop do.
std::string position(const ScreenView& view)
{
    char text[96];
    const int minutes = int(view.seconds / 60);
    std::snprintf(text, sizeof text, "row %d  bar %d:%02d  time %d:%05.2f", view.row, view.row / rowsPerBar,
                  view.row % rowsPerBar, minutes, view.seconds - 60 * minutes);
    return text;
}

// One screen line, cut at the right edge (the last column stays free: curses would scroll).
void put(int y, int x, const std::string& text, int attributes = 0)
{
    if (y < 0 || y >= LINES || x >= COLS - 1)
        return;
    attron(attributes);
    mvaddnstr(y, x, text.c_str(), COLS - 1 - x);
    attroff(attributes);
}

// A message cut into lines of at most `width` characters, at blanks where it can be; lines after
// the first are indented.
std::vector<std::string> wrap(const std::string& message, int width)
{
    // One pass over the message: each line looks back at most its own width for a space.
    std::vector<std::string> lines;
    const std::string indent = "  ";
    const size_t size = message.size();
    size_t at = 0;
    while (at < size) {
        const size_t room = size_t(std::max(8, lines.empty() ? width : width - int(indent.size())));
        size_t cut = size;
        if (size - at > room) {
            cut = at + room;
            size_t space = cut;
            while (space > at + room / 2 && message[space] != ' ')
                space--;
            if (message[space] == ' ')
                cut = space;
        }
        lines.push_back((lines.empty() ? "" : indent) + message.substr(at, cut - at));
        at = message.find_first_not_of(' ', cut);
        if (at == std::string::npos)
            break;
    }
    return lines;
}

// What a slot holds, in four characters at most: a note's name, a command, ".." for an empty row.
std::string slotName(const int32_t* slots, int k)
{
    const int32_t v = slots[k];
    switch (v) {
    case 0:
        return "..";
    case cmdEcho1:
        return "e1";
    case cmdEcho0:
        return "e0";
    case cmdStop:
        return "st";
    case cmdVol:
        return "v" + std::to_string(slots[k + 1]);
    case cmdSld:
        return "s" + std::to_string(slots[k + 1]);
    default:
        for (int i = 0; noteTable.names[i][0] != '0'; i++)
            if (noteTable.values[i] == v)
                return noteTable.names[i];
        return "?";
    }
}

// The slot of a track at a song row, as the sequencer reaches it: "" before the start or once
// the track has ended.
std::string slotAt(const ScreenView& view, int track, int64_t row)
{
    const RowPlace place = rowPlace(*view.rows, track, row);
    return place.entry < 0 ? "" : slotName(view.record->patterns[place.pattern], place.slot);
}

constexpr int trackerColumn = 5;  // characters per track in the tracker view

// Each track's slots around the row being heard (highlighted), one column per track.
void drawTracker(const ScreenView& view, int top, int height)
{
    if (!view.record || !view.rows || height < 2)
        return;
    const int tracks = std::min(view.playedTracks, std::max(0, (COLS - 1 - 6) / trackerColumn));
    std::string head = "  row";
    for (int j = 1; j <= tracks; j++) {
        char name[16];
        const bool silenced = j - 1 < int(view.tracks.size()) && view.tracks[size_t(j - 1)].silenced;
        std::snprintf(name, sizeof name, " %3d%s", j, silenced ? "m" : " ");
        head += name;
    }
    put(top, 0, head + (tracks < view.playedTracks ? " ..." : ""));
    const int rows = height - 1;
    const int32_t first = view.row - rows / 2;
    for (int i = 0; i < rows; i++) {
        const int32_t row = first + i;
        if (row < 0)
            continue;
        char number[16];
        std::snprintf(number, sizeof number, "%5d", row);
        std::string line = number;
        for (int j = 1; j <= tracks; j++) {
            std::string slot = slotAt(view, j, row).substr(0, trackerColumn - 1);
            line += " " + slot + std::string(size_t(trackerColumn - 1) - slot.size(), ' ');
        }
        put(top + 1 + i, 0, line, row == view.row ? A_REVERSE : row % rowsPerBar == 0 ? A_BOLD : 0);
    }
}

void drawTrackTable(const ScreenView& view, int top, int height)
{
    put(top, 0, "track  pattern  row      level");
    const int shown = std::min(int(view.tracks.size()), height - 1);
    for (int i = 0; i < shown; i++) {
        const TrackView& t = view.tracks[size_t(i)];
        char line[128];
        const bool more = i == shown - 1 && shown < int(view.tracks.size());
        if (more)
            std::snprintf(line, sizeof line, "  ... and %d more tracks (v: the tracker view)", int(view.tracks.size()) - i);
        else if (t.pattern >= 0)
            std::snprintf(line, sizeof line, "%5d  p%-6d  %2d of %-2d [%s]%s", t.track, t.pattern, t.patternRow,
                          t.patternRows, bar(t.level, 16).c_str(), t.silenced ? "  muted" : "");
        else
            std::snprintf(line, sizeof line, "%5d  -        -        [%s]%s", t.track, bar(0, 16).c_str(),
                          t.silenced ? "  muted" : "");
        put(top + 1 + i, 0, line);
    }
}

// The newest messages that fit, wrapped; older ones by scrolling back.
void drawMessages(const ScreenView& view, int top, int height)
{
    std::vector<std::string> lines;
    for (const std::string& message : view.messages)
        for (const std::string& line : wrap(message, COLS - 1))
            lines.push_back(line);
    const int total = int(lines.size());
    const int scroll = std::min(view.messageScroll, std::max(0, total - height));
    const int last = total - scroll;  // one past the newest line shown
    const int first = std::max(0, last - height);
    for (int i = first; i < last; i++)
        put(top + i - first, 0, lines[size_t(i)]);
    if (first > 0 || scroll > 0) {
        char note[64];
        if (COLS >= 60)
            std::snprintf(note, sizeof note, " [%d of %d lines; PgUp PgDn] ", last - first, total);
        else
            std::snprintf(note, sizeof note, " [PgUp] ");
        put(top, std::max(0, COLS - 1 - int(std::string(note).size())), note, A_REVERSE);
    }
}

int messageLines(const ScreenView& view, int width)
{
    int lines = 0;
    for (const std::string& message : view.messages)
        lines += int(wrap(message, width).size());
    return lines;
}

}  // namespace

bool openScreen()
{
    terminal = newterm(nullptr, stdout, stdin);
    if (!terminal)
        return false;
    cbreak();
    noecho();
    keypad(stdscr, TRUE);
    curs_set(0);
    set_escdelay(25);
    return true;
}

void closeScreen()
{
    if (!terminal)
        return;
    endwin();
    delscreen(terminal);
    terminal = nullptr;
}

int readKey(int waitMilliseconds)
{
    timeout(waitMilliseconds);
    switch (const int key = getch()) {
    case ERR:
        return -1;
    case KEY_LEFT:
        return keyLeft;
    case KEY_RIGHT:
        return keyRight;
    case KEY_PPAGE:
        return keyPageUp;
    case KEY_NPAGE:
        return keyPageDown;
    case KEY_ENTER:
    case '\r':
        return '\n';
    case KEY_BACKSPACE:
    case 127:
        return '\b';
    default:
        return key;
    }
}

// From the top: the song, the position, the meters (when there is room), the tracks or the
// tracker, the messages, the keys (or what a key waits for). A small terminal drops the meters
// first, then shares what is left between the tracks and the messages.
void drawScreen(const ScreenView& view)
{
    erase();
    put(0, 0, "kusolvanta-play  " + view.songName + (view.watching ? "  (reloads when saved)" : ""));
    std::string state = position(view) + "  " + (view.paused ? "PAUSED" : "playing");
    if (view.loopStart >= 0)
        state += "  loop " + std::to_string(view.loopStart) + ":" +
                 (view.loopEnd >= 0 ? std::to_string(view.loopEnd) : std::string("?"));
    put(1, 0, state);
    int top = 2;
    if (LINES >= 14) {
        char line[160];
        std::snprintf(line, sizeof line, "mix   [%s] %-9s clipped %lld", bar(view.peak, 24).c_str(),
                      decibels(view.peak).c_str(), view.clipped);
        put(top++, 0, line);
        std::snprintf(line, sizeof line, "mixer %.2f%% mean, %.2f%% max of the %.1f ms a buffer lasts", 100 * view.mixMean,
                      100 * view.mixMax, 1000.0 * deviceBufferFrames / deviceRate);
        put(top++, 0, line);
        top++;
    }
    const int room = LINES - 1 - top;  // above the keys' line
    const int wanted = messageLines(view, COLS - 1);
    // The tracks take what they need (the tracker a screenful of rows), the messages the rest,
    // and each half the room at least when both want more.
    const int tracksNeed = view.tracker ? 2 * rowsPerBar : int(view.tracks.size()) + 1;
    const int messages = std::min(wanted, std::max({1, room / 2, room - tracksNeed}));
    const int body = room - messages;
    if (view.tracker)
        drawTracker(view, top, body);
    else
        drawTrackTable(view, top, body);
    drawMessages(view, top + body, messages);
    if (!view.prompt.empty())
        put(LINES - 1, 0, view.prompt, A_REVERSE);
    else
        put(LINES - 1, 0,
            "q quit  space pause  <- -> bar  g go  l loop bar  [ ] \\ loop  0-9 mute  m s track  v view  r reload");
    refresh();
}

std::string statusLine(const ScreenView& view)
{
    char text[200];
    std::snprintf(text, sizeof text, "%s  peak %s  clipped %lld  mixer %.2f%% mean %.2f%% max%s", position(view).c_str(),
                  decibels(view.peak).c_str(), view.clipped, 100 * view.mixMean, 100 * view.mixMax,
                  view.paused ? "  paused" : "");
    return text;
}
