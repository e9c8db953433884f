// kusolvanta-capture's output files: temporary names beside the output, published by one rename.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

// Temporary names next to the output, removed unless published: a failed or interrupted
// capture never leaves a file under the output name. Each is made new (never a file or a link that
// was there) and then reached only through the descriptor it was made with, so nothing put under
// its name later is written.
class OutputFiles {
public:
    ~OutputFiles();
    bool create(const std::string& outputPath, bool directory, std::string& error);
    int audioFd() const { return audioFd_; }                        // the soundtrack WAV, to write
    // The names a child process reaches them by; it must keep childFds() open.
    std::string audioSource() const { return "/dev/fd/" + std::to_string(audioFd_); }
    std::string finalTarget() const { return directory_ ? finalTemp_ : "/dev/fd/" + std::to_string(finalFd_); }
    std::vector<int> childFds() const { return directory_ ? std::vector<int>{audioFd_} : std::vector<int>{audioFd_, finalFd_}; }
    bool publish(std::string& error);                              // renames the final file or folder to the output

private:
    std::string outputPath_, finalTemp_, audioTemp_;
    int finalFd_ = -1, audioFd_ = -1;
    bool directory_ = false, published_ = false;
};
