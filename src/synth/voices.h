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
