// The voice fields mixing changes besides the echo lines, copied between records and kept copies.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstring>

// Between any two records that name the fields alike: SynthState, or a copy kept of its voices.
template <class To, class From>
inline void copyVoices(To& to, const From& from)
{
    std::memcpy(to.chanPos, from.chanPos, sizeof to.chanPos);
    std::memcpy(to.chanStep, from.chanStep, sizeof to.chanStep);
    std::memcpy(to.filterState, from.filterState, sizeof to.filterState);
    std::memcpy(to.chanVolume, from.chanVolume, sizeof to.chanVolume);
    std::memcpy(to.chanSlide, from.chanSlide, sizeof to.chanSlide);
    std::memcpy(to.trackPos, from.trackPos, sizeof to.trackPos);
    std::memcpy(to.patternPos, from.patternPos, sizeof to.patternPos);
    std::memcpy(to.echoOn, from.echoOn, sizeof to.echoOn);
}

// The same for channel `j` alone.
template <class To, class From>
inline void copyVoice(To& to, const From& from, int j)
{
    to.chanPos[j] = from.chanPos[j];
    to.chanStep[j] = from.chanStep[j];
    to.filterState[j] = from.filterState[j];
    to.chanVolume[j] = from.chanVolume[j];
    to.chanSlide[j] = from.chanSlide[j];
    to.trackPos[j] = from.trackPos[j];
    to.patternPos[j] = from.patternPos[j];
    to.echoOn[j] = from.echoOn[j];
}
