// How the song parser reads a line: the rules the parser and the line describer share, so that
// what the page shows of a line is what the parser makes of it.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "synth.h"

// The next field from `cursor`, cut as strtok cuts: leading separators skipped (so empty fields do
// not count), the separator that ends the field overwritten with NUL. nullptr at the line's end.
char* cutField(char*& cursor, char separator);
// A number as atoi reads it (leading tabs and the like, a sign, digits up to the first other
// character, none giving 0); false when it does not fit in 32 bits. `whole`, when given, says
// whether digits came and nothing followed them.
bool readSongNumber(const char* text, int32_t* value, bool* whole = nullptr);
// The value of a pattern field: a note's pitch, a command (cmdEcho1 .. cmdSld), or 0 (an empty row).
int32_t lookupNote(const char* field);
// The wave a wave field names (waveNames' index), or -1.
int waveNamed(const char* field);
// What a line's head (blanks removed) makes of it.
SongLineKind songLineKind(const char* head);
