// The desktop C library's rand() sequence for builds whose C library has another one.
#pragma once

// Starts the sequence again from the first number an unseeded program gets.
void restartRand();
