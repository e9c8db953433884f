// A run's output files, published all together or not at all, and removed when the run is interrupted.
// SPDX-License-Identifier: MIT
#include "outputs.h"

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Output {
    std::string path, temp, aside;
    FILE* file = nullptr;
    bool inPlace = false;
};

const char* toolName = "";
// Changed only with the cleanup signals blocked, so that the handler sees a whole list.
std::vector<Output> outputs;
std::vector<std::string> madeDirs;  // innermost last

const int cleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Blocks the cleanup signals for its lifetime.
struct SignalsHeld {
    sigset_t before;
    SignalsHeld()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : cleanupSignals)
            sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &before);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &before, nullptr); }
};

void removeMade()
{
    for (const Output& o : outputs)
        if (!o.inPlace)
            unlink(o.temp.c_str());
    for (auto dir = madeDirs.rbegin(); dir != madeDirs.rend(); ++dir)
        rmdir(dir->c_str());
}

// A fresh hidden name beside `path` for the file it names now, or "" (errno set).
std::string asideName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? "./." + path : path.substr(0, slash + 1) + "." + path.substr(slash + 1);
    name += ".old-XXXXXX";
    const int fd = mkstemp(&name[0]);
    if (fd < 0)
        return "";
    close(fd);
    return name;
}

void say(const char* text)
{
    const ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

void onSignal(int sig)
{
    const bool made = !outputs.empty() || !madeDirs.empty();  // else published already, or nothing begun
    removeMade();  // unlink and rmdir only: safe in a signal handler
    say(toolName);
    say(sig == SIGPIPE ? ": the output was closed" : ": interrupted");
    say(made ? "; nothing written\n" : "\n");
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

void installOutputCleanup(const char* tool)
{
    toolName = tool;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : cleanupSignals)
        sigaddset(&action.sa_mask, sig);
    for (int sig : cleanupSignals)
        sigaction(sig, &action, nullptr);
}

bool makeOutputDir(const std::string& dir, std::string& error)
{
    struct stat info;
    if (stat(dir.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return true;
        error = "cannot write to " + dir + ": it is not a folder";
        return false;
    }
    for (size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
        const std::string part = dir.substr(0, at);
        if (stat(part.c_str(), &info) != 0) {
            SignalsHeld held;
            if (mkdir(part.c_str(), 0777) != 0) {
                error = "cannot make the folder " + part + ": " + std::strerror(errno);
                return false;
            }
            madeDirs.push_back(part);
        }
        if (at == std::string::npos)
            return true;
    }
}

bool writtenInPlace(const std::string& path)
{
    struct stat existing;
    return path == "-" || (stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode));
}

FILE* openOutput(const std::string& path, std::string& error)
{
    Output o;
    o.path = path;
    struct stat existing;
    const bool toStdout = path == "-";
    if (!toStdout && stat(path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
        error = "cannot write " + path + ": it is a folder";
        return nullptr;
    }
    o.inPlace = writtenInPlace(path);
    o.temp = o.inPlace ? path : path + ".part";
    {
        SignalsHeld held;
        o.file = toStdout ? stdout : std::fopen(o.temp.c_str(), "wb");
        if (o.file)
            outputs.push_back(o);
    }
    if (!o.file)
        error = "cannot write " + path + ": " + std::strerror(errno);
    return o.file;
}

FILE* outputFile(const std::string& path)
{
    for (const Output& o : outputs)
        if (o.path == path)
            return o.file;
    return nullptr;
}

bool closeOutput(const std::string& path, std::string& error)
{
    for (Output& o : outputs)
        if (o.path == path && o.file) {
            const bool ok = o.file == stdout ? std::fflush(stdout) == 0 : std::fclose(o.file) == 0;
            o.file = nullptr;
            if (!ok)
                error = "cannot write " + path + ": " + std::strerror(errno);
            return ok;
        }
    return true;
}

bool publishOutputs(std::string& error)
{
    SignalsHeld held;
    size_t movedAside = 0, published = 0;
    auto undo = [&] {
        for (size_t k = 0; k < published; k++)
            if (!outputs[k].inPlace)
                unlink(outputs[k].path.c_str());
        for (size_t k = 0; k < movedAside; k++)
            if (!outputs[k].aside.empty())
                std::rename(outputs[k].aside.c_str(), outputs[k].path.c_str());
    };
    // The earlier files aside first: until every new one has its name, each can go back.
    for (; movedAside < outputs.size(); movedAside++) {
        Output& o = outputs[movedAside];
        struct stat info;
        if (o.inPlace || lstat(o.path.c_str(), &info) != 0)
            continue;
        o.aside = asideName(o.path);
        if (o.aside.empty() || std::rename(o.path.c_str(), o.aside.c_str()) != 0) {
            error = "cannot replace " + o.path + ": " + std::strerror(errno);
            if (!o.aside.empty())
                unlink(o.aside.c_str());
            o.aside.clear();
            undo();
            removeMade();
            outputs.clear();
            madeDirs.clear();
            return false;
        }
    }
    for (; published < outputs.size(); published++) {
        const Output& o = outputs[published];
        if (!o.inPlace && std::rename(o.temp.c_str(), o.path.c_str()) != 0) {
            error = "cannot write " + o.path + ": " + std::strerror(errno);
            undo();
            removeMade();
            outputs.clear();
            madeDirs.clear();
            return false;
        }
    }
    for (const Output& o : outputs)
        if (!o.aside.empty())
            unlink(o.aside.c_str());
    outputs.clear();
    madeDirs.clear();
    return true;
}

void discardOutputs()
{
    SignalsHeld held;
    for (Output& o : outputs)
        if (o.file && o.file != stdout)
            std::fclose(o.file);
    removeMade();
    outputs.clear();
    madeDirs.clear();
}
