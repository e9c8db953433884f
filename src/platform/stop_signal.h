// Ctrl+C, SIGTERM and SIGHUP as a request to stop cleanly, for the demo and the tools that run it.
// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <csignal>

// The signal that asked the program to stop (SIGINT, SIGTERM or SIGHUP), or 0. Atomic, not only
// sig_atomic_t: under sdl12-compat the handler may run on one of SDL2's threads, which do not
// block signals, while the main thread reads it.
extern std::atomic<int> stopSignal;
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only store lock-free atomics");

// Install before SDL_Init: SDL keeps handlers it finds in place instead of turning these signals
// into its quit event, which the demo ignores (it also means "close the window").
void installStopHandlers();
const char* stopSignalName();  // "SIGINT", "SIGTERM" or "SIGHUP"
