// kusolvanta-capture's output files: temporary names beside the output, published by one rename.
// SPDX-License-Identifier: MIT
#include "output_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// A path with no slash lies in the current directory, and one whose only slash leads lies in the
// root: "a/b.mp4" gives "a", and "/b.mp4" gives "/".
std::string directoryOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The text after the last slash, or the whole path when there is none: "a/b.mp4" gives "b.mp4".
std::string baseOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A fresh hidden file "dir/.name.tag.XXXXXX" into `made`: its descriptor, or -1 (errno set).
int makeTempFile(const std::string& dir, const std::string& name, const char* tag, std::string& made)
{
    // The six X's must end the string, because mkostemp rewrites them in place through &made[0];
    // on failure the name is cleared, so the destructor has nothing to unlink.
    made = dir + "/." + name + "." + tag + ".XXXXXX";
    const int fd = mkostemp(&made[0], O_CLOEXEC);
    if (fd < 0)
        made.clear();
    return fd;
}

// Unlinks the entries directly inside, then removes the folder itself, ignoring every error, since
// it runs from the destructor.
void removeTree(const std::string& path)
{
    if (DIR* dir = opendir(path.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                unlink((path + "/" + entry->d_name).c_str());
        }
        closedir(dir);
    }
    rmdir(path.c_str());
}

// False both for a path that cannot be opened and for a folder holding nothing but "." and "..".
bool isNonEmptyDirectory(const std::string& path)
{
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return false;
    int entries = 0;
    while (const dirent* entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            entries++;
    closedir(dir);
    return entries > 0;
}

}  // namespace

// In folder mode the WAV lives inside the temporary folder and goes with it through removeTree;
// the final file or folder is removed only while publish has not succeeded.
OutputFiles::~OutputFiles()
{
    if (audioFd_ >= 0)
        close(audioFd_);
    if (finalFd_ >= 0)
        close(finalFd_);
    if (!directory_ && !audioTemp_.empty())
        unlink(audioTemp_.c_str());
    if (!published_ && !finalTemp_.empty()) {
        if (directory_)
            removeTree(finalTemp_);
        else
            unlink(finalTemp_.c_str());
    }
}

bool OutputFiles::create(const std::string& outputPath, bool directory, std::string& error)
{
    outputPath_ = outputPath;
    directory_ = directory;
    std::string path = outputPath;
    // Trailing slashes are dropped so that "frames/" yields the base "frames"; a lone "/" is kept
    // as it is.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const std::string dir = directoryOf(path);
    const std::string name = baseOf(path);
    struct stat info;
    if (directory) {
        // An existing path is accepted only as an empty folder, which the rename at publish can
        // replace.
        if (stat(path.c_str(), &info) == 0 && (!S_ISDIR(info.st_mode) || isNonEmptyDirectory(path))) {
            error = "cannot write " + outputPath + ": it exists and is not an empty directory";
            return false;
        }
        std::string pattern = dir + "/." + name + ".XXXXXX";
        if (!mkdtemp(&pattern[0])) {
            error = "cannot write " + outputPath + ": " + std::strerror(errno);
            return false;
        }
        finalTemp_ = pattern;
        audioTemp_ = finalTemp_ + "/soundtrack.wav";
        // The rename target is the stripped path, without its trailing slashes.
        outputPath_ = path;
        audioFd_ = open(audioTemp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (audioFd_ < 0) {
            error = "cannot write " + outputPath + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        error = "cannot write " + outputPath + ": it is a directory";
        return false;
    }
    // The final file is made first and the audio file only when that worked, so after a first
    // failure audioFd_ stays -1 and the check below reports that failure's errno.
    finalFd_ = makeTempFile(dir, name, "part", finalTemp_);
    if (finalFd_ >= 0)
        audioFd_ = makeTempFile(dir, name, "wav", audioTemp_);
    if (audioFd_ < 0) {
        error = "cannot write " + outputPath + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool OutputFiles::publish(std::string& error)
{
    // mkostemp and mkdtemp made it private; give it the mode a plainly created one would have.
    const mode_t mask = umask(0);
    umask(mask);
    if (directory_)
        chmod(finalTemp_.c_str(), 0777 & ~mask);
    else
        fchmod(finalFd_, 0666 & ~mask);
    // Until this rename nothing exists under the output name; after it, published_ stops the
    // destructor from deleting the result.
    if (rename(finalTemp_.c_str(), outputPath_.c_str()) != 0) {
        error = "cannot write " + outputPath_ + ": " + std::strerror(errno);
        return false;
    }
    published_ = true;
    return true;
}
