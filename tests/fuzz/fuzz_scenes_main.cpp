// libFuzzer entry point for the scene text parser.
// SPDX-License-Identifier: MIT
#include "fuzz_scenes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzScenes(data, size);
    return 0;
}
