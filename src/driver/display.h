// The driver's platform seam for the display: where the two SDL 1.2 kinds behave differently.
// SPDX-License-Identifier: MIT
#pragma once

// After SDL_Init: true when SDL found no display and fell back to drawing off screen (SDL2's
// "offscreen" driver under sdl12-compat), where nobody would see the demo, unless the user
// asked for that driver by name in SDL_VIDEODRIVER.
bool onlyOffScreenVideo();

// After a full-screen SDL_SetVideoMode: under sdl12-compat on an X server without a window
// manager, grows the window to the desktop size that SDL scales the picture to. Does nothing
// elsewhere (classic SDL 1.2, a window manager present, another video driver).
void fitFullScreenWindow();

// Around SDL's start: a connection of our own to the X display named by DISPLAY, held from before
// SDL_Init until SDL has opened its own (after SDL_SetVideoMode), so that a display server that
// resets when its last client leaves does not reset while SDL looks at it and opens it again.
void holdDisplay();
void releaseDisplay();
