// A run's output files, published all together or not at all, and removed when the run is interrupted.
// SPDX-License-Identifier: MIT
#include "outputs.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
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

std::string folderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// "FOLDER/.NAME" + `tag` for the output `path`, made new and unique: `suffix` (the part of `tag`
// after its XXXXXX) kept at the end. The descriptor, or -1 with errno set. O_EXCL: never a file
// or a link that was there, nor one another run has.
int makeBeside(const std::string& path, const char* tag, int suffix, std::string& made)
{
    const size_t slash = path.find_last_of('/');
    made = (slash == std::string::npos ? "./." + path : path.substr(0, slash + 1) + "." + path.substr(slash + 1)) + tag;
    return mkostemps(&made[0], suffix, O_CLOEXEC);
}

// A fresh hidden name beside `path` for the file it names now, or "" (errno set).
std::string asideName(const std::string& path)
{
    std::string name;
    const int fd = makeBeside(path, ".old-XXXXXX", 0, name);
    if (fd < 0)
        return "";
    close(fd);
    return name;
}

// Holds every folder that gets an output, so that two runs into the same place publish one after
// the other: the outputs end up all of one run, never some of each.
struct FoldersLocked {
    std::vector<int> fds;
    explicit FoldersLocked(const std::vector<Output>& list)
    {
        std::vector<std::pair<std::pair<dev_t, ino_t>, int>> folders;
        for (const Output& o : list) {
            if (o.inPlace)
                continue;
            const int fd = open(folderOf(o.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            struct stat info;
            if (fd < 0 || fstat(fd, &info) != 0) {
                if (fd >= 0)
                    close(fd);
                continue;  // the rename then says what is wrong with the folder
            }
            folders.push_back({{info.st_dev, info.st_ino}, fd});
        }
        // One order for every run, so two runs never wait for each other's second folder.
        std::sort(folders.begin(), folders.end());
        for (size_t k = 0; k < folders.size(); k++) {
            if (k > 0 && folders[k].first == folders[k - 1].first) {
                close(folders[k].second);
                continue;
            }
            while (flock(folders[k].second, LOCK_EX) != 0 && errno == EINTR) {
            }
            fds.push_back(folders[k].second);
        }
    }
    ~FoldersLocked()
    {
        for (int fd : fds)
            close(fd);  // and with it the lock
    }
};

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
            if (mkdir(part.c_str(), 0777) == 0) {
                madeDirs.push_back(part);
            } else if (errno != EEXIST || stat(part.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
                // (a folder another run has just made is as good, but not this run's to remove)
                error = "cannot make the folder " + part + ": " + std::strerror(errno);
                return false;
            }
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
    {
        SignalsHeld held;
        if (toStdout) {
            o.file = stdout;
        } else if (o.inPlace) {
            o.temp = path;
            o.file = std::fopen(path.c_str(), "wb");
        } else {
            const int fd = makeBeside(path, ".XXXXXX.part", 5, o.temp);
            if (fd >= 0) {
                // mkostemps made it private; give it the mode a plainly created file would have.
                const mode_t mask = umask(0);
                umask(mask);
                fchmod(fd, 0666 & ~mask);
                o.file = fdopen(fd, "wb");
                if (!o.file) {
                    close(fd);
                    unlink(o.temp.c_str());
                }
            }
        }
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
    FoldersLocked locked(outputs);
    size_t movedAside = 0, published = 0;
    // Takes back what this run did; `error` then says truly where the earlier files are.
    auto fail = [&](const std::string& what) {
        error = what;
        for (size_t k = 0; k < published; k++)
            if (!outputs[k].inPlace)
                unlink(outputs[k].path.c_str());
        std::string notBack;
        for (size_t k = 0; k < movedAside; k++) {
            const Output& o = outputs[k];
            if (!o.aside.empty() && std::rename(o.aside.c_str(), o.path.c_str()) != 0)
                notBack += (notBack.empty() ? "" : ", ") + o.path + " is now " + o.aside;
        }
        error += notBack.empty() ? "; the files there before are kept" : "; of the files there before, " + notBack;
        removeMade();
        outputs.clear();
        madeDirs.clear();
        return false;
    };
    // The earlier files aside first: until every new one has its name, each can go back.
    for (; movedAside < outputs.size(); movedAside++) {
        Output& o = outputs[movedAside];
        struct stat info;
        if (o.inPlace || lstat(o.path.c_str(), &info) != 0)
            continue;
        o.aside = asideName(o.path);
        if (o.aside.empty() || std::rename(o.path.c_str(), o.aside.c_str()) != 0) {
            const std::string why = "cannot replace " + o.path + ": " + std::strerror(errno);
            if (!o.aside.empty())
                unlink(o.aside.c_str());
            o.aside.clear();
            return fail(why);
        }
    }
    for (; published < outputs.size(); published++) {
        const Output& o = outputs[published];
        if (!o.inPlace && std::rename(o.temp.c_str(), o.path.c_str()) != 0)
            return fail("cannot write " + o.path + ": " + std::strerror(errno));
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
