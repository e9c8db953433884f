// Test library: another C library's rand(), preloaded into kusolvanta-render to show that the sound does not follow it.
// SPDX-License-Identifier: MIT
#include <cstdio>

extern "C" int rand()
{
    return 12345;
}

extern "C" void srand(unsigned)
{
}

// Says it is there, so that a test whose preload silently failed cannot pass.
__attribute__((constructor)) static void announce()
{
    std::fputs("other rand() preloaded\n", stderr);
}
