// Ctrl+C, SIGTERM and SIGHUP as a request to stop cleanly, for the demo and the tools that run it.
// SPDX-License-Identifier: MIT
#include "stop_signal.h"

#include <cstring>

std::atomic<int> stopSignal{0};

namespace {

void onStopSignal(int sig)
{
    stopSignal = sig;
}

}  // namespace

void installStopHandlers()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);  // the terminal closed
}

const char* stopSignalName()
{
    return stopSignal == SIGINT ? "SIGINT" : stopSignal == SIGHUP ? "SIGHUP" : "SIGTERM";
}
