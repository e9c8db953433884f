// The player's file watcher: a saved song file read once it has kept still.
// SPDX-License-Identifier: MIT
#include "watcher.h"

#include "synth.h"

#include <cstdlib>

#include <sys/stat.h>

namespace {

// How long a saved file must keep still before it is read: editors that write a file in parts
// (or write a copy and rename it) are done well within this.
constexpr std::chrono::milliseconds saveSettleTime{250};

}  // namespace

FileStamp stampOf(const std::string& path)
{
    FileStamp stamp;
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        stamp = {st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, static_cast<long long>(st.st_ino)};
    return stamp;
}

bool readText(const std::string& path, std::string& text, std::string& error)
{
    char reason[160];
    int64_t length = 0;
    char* content = readSongFile(path.c_str(), &length, reason, sizeof reason);
    if (!content) {
        error = reason;
        return false;
    }
    text.assign(content, size_t(length));
    std::free(content);
    return true;
}

void startWatching(Watcher& w, const std::string& path)
{
    w.path = path;
    w.stamp = w.seenStamp = stampOf(path);
    w.seenSince = std::chrono::steady_clock::now();
}

bool fileSaved(Watcher& w, std::string& text, std::string& error)
{
    const FileStamp current = stampOf(w.path);
    const auto now = std::chrono::steady_clock::now();
    if (!(current == w.seenStamp)) {
        w.seenStamp = current;
        w.seenSince = now;
        return false;
    }
    if (current == w.stamp || current.size < 0 || now - w.seenSince < saveSettleTime)
        return false;
    w.stamp = current;
    error.clear();
    const bool read = readText(w.path, text, error);
    if (!(stampOf(w.path) == current)) {  // it changed while being read: read it again once still
        w.stamp = FileStamp();
        return false;
    }
    return read || !error.empty();
}

bool fileGone(Watcher& w)
{
    if (w.seenStamp.size >= 0) {
        w.goneSaid = false;
        return false;
    }
    if (w.goneSaid || std::chrono::steady_clock::now() - w.seenSince < saveSettleTime)
        return false;
    w.goneSaid = true;
    return true;
}
