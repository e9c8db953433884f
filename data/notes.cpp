// The note table: names and values in one order (see NoteTable in synth.h).
// SPDX-License-Identifier: MIT
#include "synth.h"

// Columns: c C d D e f F g G a A b (uppercase = the sharp above the lowercase note).
// Octaves 1 to 5 are 0 here and made by halving the one above, with truncation, before the program
// runs: the table is a constant that threads only read.
static constexpr NoteTable withLowerOctaves(NoteTable table)
{
    for (int octave = 4; octave >= 0; octave--)
        for (int position = 0; position < 12; position++)
            table.values[12 * octave + position] = table.values[12 * (octave + 1) + position] / 2;
    return table;
}

extern const NoteTable noteTable;
constexpr NoteTable noteTable = withLowerOctaves({
    {
        "c1", "C1", "d1", "D1", "e1", "f1", "F1", "g1", "G1", "a1", "A1", "b1",
        "c2", "C2", "d2", "D2", "e2", "f2", "F2", "g2", "G2", "a2", "A2", "b2",
        "c3", "C3", "d3", "D3", "e3", "f3", "F3", "g3", "G3", "a3", "A3", "b3",
        "c4", "C4", "d4", "D4", "e4", "f4", "F4", "g4", "G4", "a4", "A4", "b4",
        "c5", "C5", "d5", "D5", "e5", "f5", "F5", "g5", "G5", "a5", "A5", "b5",
        "c6", "C6", "d6", "D6", "e6", "f6", "F6", "g6", "G6", "a6", "A6", "b6",
        "echo1", "echo0", "stop", "vol", "sld", "0",
    },
    {
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        1047, 1109, 1175, 1245, 1319, 1397, 1480, 1568, 1661, 1760, 1864, 1976,  // Hz, A6 is 1864
        cmdEcho1, cmdEcho0, cmdStop, cmdVol, cmdSld, 0,
    },
});
static_assert(noteTable.values[45] == 440 && noteTable.values[0] == 32 && noteTable.values[10] == 58,
              "a4 440 Hz, c1 32 Hz, A1 58 Hz");
