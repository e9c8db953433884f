// The player's file watcher: the song file read once it has been saved and kept still.
// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <string>

// Size, time and inode of a file as last seen; size -1 when it could not be seen.
struct FileStamp {
    long long size = -1, seconds = 0, nanos = 0, inode = 0;
    bool operator==(const FileStamp& o) const
    {
        return size == o.size && seconds == o.seconds && nanos == o.nanos && inode == o.inode;
    }
};

struct Watcher {
    std::string path;
    FileStamp stamp;      // of the text last read
    FileStamp seenStamp;  // of the file as last seen, since seenSince
    std::chrono::steady_clock::time_point seenSince;
    bool goneSaid = false;  // the file is missing, and fileGone has said so
};

FileStamp stampOf(const std::string& path);
// The whole file, or false with `error` saying why (see readSongFile).
bool readText(const std::string& path, std::string& text, std::string& error);
// Starts watching a file whose text was just read.
void startWatching(Watcher& w, const std::string& path);
// True when the file was saved and has kept still since: `text` then holds it, or `error` says why
// it could not be read. An editor may write a file in several steps: it is read once it has kept
// still a while, and read again when it changed meanwhile.
bool fileSaved(Watcher& w, std::string& text, std::string& error);
// True once when the file has been missing (deleted or moved away) for as long as a save takes;
// again after it came back and went again. Call it after fileSaved, which looks at the file.
bool fileGone(Watcher& w);
