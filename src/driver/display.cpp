// The display checks and adjustments that classic SDL 1.2 and sdl12-compat need differently.
// SPDX-License-Identifier: MIT
#include "display.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <cstdlib>
#include <cstring>

namespace {

// sdl12-compat reports its versions as 1.2.50 and later; classic SDL 1.2 stopped at 1.2.15.
constexpr int firstCompatPatch = 50;

bool sdl12Compat()
{
    const SDL_version* linked = SDL_Linked_Version();
    return linked && linked->major == 1 && linked->minor == 2 && linked->patch >= firstCompatPatch;
}

// Only the window manager can select SubstructureRedirect on the root window.
bool windowManagerRuns(Display* display, Window root)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, root, &attributes))
        return true;
    return (attributes.all_event_masks & SubstructureRedirectMask) != 0;
}

}  // namespace

// A server started just before us (xvfb-run's) resets when its last client leaves. Classic SDL
// 1.2 opens the display to see that X is there, closes it, and opens it again: its second open
// can arrive during that reset and fail. Our own connection, held across SDL's start, keeps the
// server from resetting.
Display* heldDisplay = nullptr;

void holdDisplay()
{
    const char* name = std::getenv("DISPLAY");
    if (!heldDisplay && name && *name)
        heldDisplay = XOpenDisplay(nullptr);
}

void releaseDisplay()
{
    if (heldDisplay)
        XCloseDisplay(heldDisplay);
    heldDisplay = nullptr;
}

bool onlyOffScreenVideo()
{
    char driver[32] = "";
    if (!SDL_VideoDriverName(driver, sizeof driver) || std::strcmp(driver, "offscreen") != 0)
        return false;
    const char* requested = std::getenv("SDL_VIDEODRIVER");
    return !requested || std::strcmp(requested, "offscreen") != 0;
}

// sdl12-compat (SDL 1.2 over SDL2) shows full screen as a desktop-sized window: it asks the window
// manager to enlarge our 640x480 window and at once scales the picture to the desktop size. On a
// bare X server (a kiosk, a session without a window manager) nobody enlarges the window, which
// then shows a corner of the enlarged picture; so we enlarge it ourselves. With a window manager,
// or under classic SDL 1.2, which makes its own full-screen window, nothing is touched.
void fitFullScreenWindow()
{
    if (!sdl12Compat())
        return;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWMInfo(&info) != 1 || info.subsystem != SDL_SYSWM_X11)
        return;
    // SDL scales to the desktop mode it found at start-up, which SDL_GetVideoInfo reports.
    const SDL_VideoInfo* video = SDL_GetVideoInfo();
    if (!video || video->current_w <= 0 || video->current_h <= 0)
        return;
    // sdl12-compat fills in `window` (SDL2's window) and leaves classic SDL's other windows 0.
    Display* display = info.info.x11.display;
    const Window window = info.info.x11.window;
    if (!display || window == 0)
        return;

    if (info.info.x11.lock_func)
        info.info.x11.lock_func();
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) && !windowManagerRuns(display, attributes.root) &&
        (attributes.width != video->current_w || attributes.height != video->current_h)) {
        XMoveResizeWindow(display, window, 0, 0, video->current_w, video->current_h);
        XSync(display, False);
    }
    if (info.info.x11.unlock_func)
        info.info.x11.unlock_func();
}
