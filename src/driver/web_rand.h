// The desktop C library's rand() sequence for builds whose C library has another one.
// SPDX-License-Identifier: MIT
#pragma once

// Starts the sequence again from the first number an unseeded program gets.
void restartRand();
