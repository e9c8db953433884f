// One fuzz input as a scene text: parsed and, when accepted, asked for the scene at rows across it; aborts on a broken promise.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

bool fuzzScenes(const uint8_t* data, size_t size);
