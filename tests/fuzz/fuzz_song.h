// One fuzz input: lint it and parse it as a song as the tools do and, when it is accepted, play a little of it; true when accepted.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

bool fuzzSong(const uint8_t* data, size_t size);
