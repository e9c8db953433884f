// Ctrl+C and SIGTERM as a request to stop cleanly, for the demo and the tools that run it.
#pragma once

#include <csignal>

// The signal that asked the program to stop (SIGINT or SIGTERM), or 0.
extern volatile std::sig_atomic_t stopSignal;

// Install before SDL_Init: SDL keeps handlers it finds in place instead of turning these signals
// into its quit event, which the demo ignores (it also means "close the window").
void installStopHandlers();
const char* stopSignalName();  // "SIGINT" or "SIGTERM"
