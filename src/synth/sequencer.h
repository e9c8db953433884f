// How a channel moves through its track and pattern at a row: shared by the mixer and the session's comparison of versions.
// SPDX-License-Identifier: MIT
#pragma once

#include "synth.h"

// Moves channel j's positions to its next row: the next slot of its pattern, or the next entry
// of its track (loop returns to entry 0; the end finishes the channel, trackPos -2). Returns the
// slot of the row's event in the pattern now played, or -1 when the channel has finished; an event
// with an argument leaves patternPos on the argument.
inline int32_t advanceRow(const SynthState& st, int j, int32_t& trackPos, int32_t& patternPos)
{
    if (trackPos == -2)
        return -1;
    patternPos++;
    if (trackPos == -1 || st.patterns[st.tracks[j][trackPos]][patternPos] == endMarker) {
        trackPos++;
        if (st.tracks[j][trackPos] == loopMarker)
            trackPos = 0;
        if (st.tracks[j][trackPos] == endMarker)
            trackPos = -2;
        patternPos = 0;
    }
    if (trackPos == -2)
        return -1;
    const int32_t k = patternPos;
    patternPos += rowSlots(st.patterns[st.tracks[j][trackPos]][k]) - 1;
    return k;
}
