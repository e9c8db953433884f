// kusolvanta-capture's GL context: an SDL 1.2 OpenGL window, on a private Xvfb when there is no display.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// A private Xvfb when there is no DISPLAY (or when forced), then a 640 x 480 OpenGL window
// through SDL; `where` names the display. No audio device is opened.
bool openDisplay(bool forceXvfb, std::string& error, std::string& where);
void closeDisplay();
