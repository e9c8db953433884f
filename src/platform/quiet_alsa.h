// ALSA's own messages kept off the terminal, for the demo and the player that open SDL's audio.
// SPDX-License-Identifier: MIT
#pragma once

// SDL probes ALSA, which prints its own lines for every device it cannot open, before SDL
// reports the failure that the program turns into one line. Call before SDL_Init: it loads the
// library first and silences it (SDL then gets the same instance). Nothing happens where ALSA is
// not installed.
void quietAlsa();
