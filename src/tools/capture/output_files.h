// kusolvanta-capture's output files: temporary names beside the output, published by one rename.
// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// Temporary names next to the output, removed unless published: a failed or interrupted
// capture never leaves a file under the output name.
class OutputFiles {
public:
    ~OutputFiles();
    bool create(const std::string& outputPath, bool directory, std::string& error);
    const std::string& finalTemp() const { return finalTemp_; }   // the file or directory to publish
    const std::string& audioTemp() const { return audioTemp_; }   // the soundtrack WAV
    bool publish(std::string& error);                              // renames finalTemp to the output

private:
    std::string outputPath_, finalTemp_, audioTemp_;
    bool directory_ = false, published_ = false;
};
