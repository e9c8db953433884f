// The player's file watcher: a saved song file read once it has kept still.
// SPDX-License-Identifier: MIT
#include "watcher.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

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
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    std::string content;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        content.append(chunk, n);
    const bool failed = std::ferror(file);
    if (failed)
        error = std::strerror(errno);  // a directory opens, and fails only when read
    std::fclose(file);
    if (failed)
        return false;
    text = std::move(content);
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
