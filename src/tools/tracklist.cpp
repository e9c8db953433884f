// Parsing of the rows and track lists that the renderer and the player take on their command lines.
// SPDX-License-Identifier: MIT
#include "tracklist.h"

#include "synth.h"

#include <cerrno>
#include <cstdlib>

// Turns command-line text into whole row numbers, half-open row ranges and track bit sets, then
// merges mute and solo sets and checks a set against the tracks a song plays; both parsers read
// every number through parseRowNumber.
bool parseRowNumber(const char* text, int32_t& row)
{
    // A leading digit is required, so strtoll's signs and spaces fail: "-1" and " 2" are rejected.
    if (!text || *text < '0' || *text > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (*end || errno || value > INT32_MAX)
        return false;
    row = int32_t(value);
    return true;
}

bool parseRowRange(const char* text, int32_t& first, int32_t& end)
{
    const std::string range = text ? text : "";
    const size_t colon = range.find(':');
    if (colon == std::string::npos)
        return false;
    // Only the first colon splits: "5:5" fails on first < end, and "1:2:3" fails because "2:3" has
    // trailing text.
    return parseRowNumber(range.substr(0, colon).c_str(), first) &&
           parseRowNumber(range.substr(colon + 1).c_str(), end) && first < end;
}

bool parseTrackList(const char* text, uint32_t& tracks, std::string& error)
{
    // An empty list, or a trailing comma, yields an empty item that fails.
    tracks = 0;
    const std::string list = text ? text : "";
    size_t at = 0;
    do {
        const size_t comma = list.find(',', at);
        const std::string item = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        int32_t track = 0;
        if (!parseRowNumber(item.c_str(), track) || track < 1 || track >= channelSlots) {
            error = "'" + item + "' is not a track number from 1 to " + std::to_string(channelSlots - 1);
            return false;
        }
        tracks |= uint32_t(1) << track;
        at = comma == std::string::npos ? std::string::npos : comma + 1;
    } while (at != std::string::npos);
    return true;
}

uint32_t silencedTracks(uint32_t muted, uint32_t solo)
{
    // Solo 0b100 silences every bit but 0 and 2.
    return muted | (solo ? ~solo & ~uint32_t(1) : 0);
}

bool tracksPlayed(uint32_t tracks, int played, std::string& error)
{
    for (int j = 1; j < channelSlots; j++)
        if ((tracks >> j & 1) && j >= played) {
            error = "the song plays no track " + std::to_string(j) +
                    (played > 1 ? " (it plays tracks 1 to " + std::to_string(played - 1) + ")" : " (it plays none)");
            return false;
        }
    return true;
}
