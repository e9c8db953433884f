// kusolvanta-capture's child processes (ffmpeg, Xvfb): finding, starting and waiting for them, and their messages.
// SPDX-License-Identifier: MIT
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool isExecutableFile(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string findProgram(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return isExecutableFile(name) ? name : "";
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        const std::string candidate = dir + "/" + name;
        if (isExecutableFile(candidate))
            return candidate;
        start = end + 1;
    }
    return "";
}

namespace {

// The capture starts its children through itself: the new process runs this program with these
// arguments first, settles what a child needs, and only then becomes the child (see
// runAsChildStarter), since a death signal cannot be asked for from outside.
const char* const childStarterFlag = "--start-child-process";

}  // namespace

bool startProcess(const std::vector<std::string>& argv, bool stdinPipe, int stderrFd,
                  const std::vector<int>& keepFds, int niceness, ChildProcess& child)
{
    int fds[2] = {-1, -1};
    if (stdinPipe && pipe2(fds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdinPipe)
        posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    if (stderrFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stderrFd, STDERR_FILENO);
    for (int fd : keepFds)
        posix_spawn_file_actions_adddup2(&actions, fd, fd);  // the same number: kept open across exec
    const std::string niceText = std::to_string(niceness), parentText = std::to_string(getpid());
    std::vector<char*> args = {const_cast<char*>("kusolvanta-capture"), const_cast<char*>(childStarterFlag),
                               const_cast<char*>(niceText.c_str()), const_cast<char*>(parentText.c_str())};
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) {
        if (stdinPipe)
            close(fds[0]), close(fds[1]);
        errno = failed;
        return false;
    }
    if (stdinPipe) {
        close(fds[0]);
        // A whole picture (900 KiB) fits in a 1 MiB pipe: one write, not fourteen wakeups.
        fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
        child.stdinFd = fds[1];
    }
    child.pid = pid;
    return true;
}

void runAsChildStarter(int argc, char** argv)
{
    if (argc < 5 || std::strcmp(argv[1], childStarterFlag) != 0)
        return;
    // Sent SIGTERM when the capture dies, even by SIGKILL; gone already if it died before this.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != pid_t(std::atol(argv[3])))
        _exit(127);
    signal(SIGPIPE, SIG_DFL);
    // Its own process group: Ctrl+C reaches the capture alone, which then stops its children
    // in order (an Xvfb killed under SDL would end the capture without cleaning up).
    setpgid(0, 0);
    const int niceness = std::atoi(argv[2]);
    if (niceness != 0)
        setpriority(PRIO_PROCESS, 0, niceness);
    execv(argv[4], argv + 4);
    _exit(127);
}

int finishProcess(ChildProcess& child)
{
    if (child.stdinFd >= 0) {
        close(child.stdinFd);
        child.stdinFd = -1;
    }
    if (child.pid < 0)
        return -1;
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    child.pid = -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

int openLogFile()
{
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/kusolvanta-capture-log.XXXXXX";
    const int fd = mkostemp(&pattern[0], O_CLOEXEC);
    if (fd >= 0)
        unlink(pattern.c_str());
    return fd;
}

std::string lastLogLine(int fd)
{
    if (fd < 0)
        return "";
    const off_t size = lseek(fd, 0, SEEK_END);
    const off_t from = size > 4096 ? size - 4096 : 0;
    std::string text(size_t(size - from), '\0');
    const ssize_t got = pread(fd, &text[0], text.size(), from);
    text.resize(got > 0 ? size_t(got) : 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    const size_t cut = text.find_last_of("\r\n");
    return cut == std::string::npos ? text : text.substr(cut + 1);
}
