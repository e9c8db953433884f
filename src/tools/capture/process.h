// kusolvanta-capture's child processes (ffmpeg, Xvfb): finding, starting and waiting for them, and their messages.
// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A started program: its id, and the write end of its standard input when that is a pipe.
struct ChildProcess {
    pid_t pid = -1;
    int stdinFd = -1;
};

// Full path of an executable program (a name is looked up in PATH), or "" when there is none.
std::string findProgram(const std::string& name);
// Starts argv[0]. stdinPipe: the child's standard input is a pipe whose write end we keep.
// stderrFd (or -1 for ours) becomes its standard error; keepFds stay open in it; niceness, when
// not 0, is its nice value. The child runs in a process group of its own and
// is sent SIGTERM when this process dies.
bool startProcess(const std::vector<std::string>& argv, bool stdinPipe, int stderrFd,
                  const std::vector<int>& keepFds, int niceness, ChildProcess& child);
// In a process startProcess made: becomes the child asked for and never returns. Elsewhere it
// returns at once. The first thing main does.
void runAsChildStarter(int argc, char** argv);
// Closes the child's input and waits: its exit status, or 128 + signal.
int finishProcess(ChildProcess& child);
// An unlinked temporary file for a child's messages, and its last non-empty line.
int openLogFile();
std::string lastLogLine(int fd);
