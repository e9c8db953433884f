// The player's screen: row, bar and time, the tracks with their patterns and levels, meters, keys.
// SPDX-License-Identifier: MIT
#include "screen.h"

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

std::string position(const ScreenView& view)
{
    char text[96];
    const int minutes = int(view.seconds / 60);
    std::snprintf(text, sizeof text, "row %d  bar %d.%02d  time %d:%05.2f", view.row, view.row / rowsPerBar + 1,
                  view.row % rowsPerBar + 1, minutes, view.seconds - 60 * minutes);
    return text;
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
    const int key = getch();
    return key == ERR ? -1 : key == KEY_LEFT ? keyLeft : key == KEY_RIGHT ? keyRight : key;
}

void drawScreen(const ScreenView& view)
{
    erase();
    mvprintw(0, 0, "kusolvanta-play  %s%s", view.songName.c_str(), view.watching ? "  (reloads when saved)" : "");
    mvprintw(1, 0, "%s  %s", position(view).c_str(), view.paused ? "PAUSED" : "playing");
    if (view.loopStart >= 0)
        mvprintw(1, 56, "loop %d:%s", view.loopStart, view.loopEnd >= 0 ? std::to_string(view.loopEnd).c_str() : "?");
    mvprintw(2, 0, "mix   [%s] %-9s clipped %lld", bar(view.peak, 24).c_str(), decibels(view.peak).c_str(),
             view.clipped);
    mvprintw(3, 0, "mixer %.2f%% mean, %.2f%% max of the %.1f ms a buffer lasts", 100 * view.mixMean,
             100 * view.mixMax, 1000.0 * deviceBufferFrames / deviceRate);
    mvprintw(5, 0, "track  pattern  row    level");
    int line = 6;
    for (const TrackView& t : view.tracks) {
        if (line >= LINES - 4)
            break;
        if (t.pattern >= 0)
            mvprintw(line, 0, "%5d  p%-6d  %2d/%-2d  [%s]%s", t.track, t.pattern, t.patternRow + 1, t.patternRows,
                     bar(t.level, 16).c_str(), t.silenced ? "  muted" : "");
        else
            mvprintw(line, 0, "%5d  -        -      [%s]%s", t.track, bar(0, 16).c_str(), t.silenced ? "  muted" : "");
        line++;
    }
    int messageLine = LINES - 3;
    for (size_t k = view.messages.size() > 2 ? view.messages.size() - 2 : 0; k < view.messages.size(); k++)
        mvprintw(messageLine++, 0, "%.*s", COLS > 1 ? COLS - 1 : 1, view.messages[k].c_str());
    mvprintw(LINES - 1, 0, "%.*s", COLS > 1 ? COLS - 1 : 1,
             "space pause  <- -> bar  [ ] \\ loop  1-9 0 mute  s+digit solo  r reload  q quit");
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
