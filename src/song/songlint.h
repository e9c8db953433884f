// Song warnings for the tools: likely mistakes that the song format accepts without a word.
// SPDX-License-Identifier: MIT
//
// The format plays any unknown pattern token as an empty row, reads a non-number as 0, keeps the
// last wave for an unknown wave name and never plays a track above a gap. Songs rely on some of
// this ("00", "0" or "x" as empty rows), so the parser stays as it is and tells what it met to a
// hook; these warnings pick from that what looks like a typing mistake. The song is parsed into a
// record of the lint's own: the demo's record is left alone.
#pragma once

#include "synth.h"

#include <cstdint>
#include <string>
#include <vector>

struct Session;

struct SongWarning {
    int line;             // as an editor counts lines, from 1; 0 for the song as a whole
    std::string message;  // one sentence, without the line number or the file name
    bool cause = false;   // a mistake that can make the song refused further on
};

// The warnings for a song text, in line order.
std::vector<SongWarning> lintSong(const std::string& text);

// A parser's report with its own copy of the token, to lint on another thread or later: the
// reports a session keeps live only as long as their version.
struct KeptReport {
    SongReport report;  // its token pointer is not kept: `token` is
    std::string token;
    bool hasToken;
};

// The reports of the session's one parse of `version`; none when the version is gone.
std::vector<KeptReport> keepReports(const Session& session, uint32_t version);
// The warnings for the song those reports came from, as lintSong gives them.
std::vector<SongWarning> lintReports(const std::vector<KeptReport>& reports);

// The warnings for a song file; none when the file cannot be read (loading it reports that).
std::vector<SongWarning> lintSongFile(const std::string& path);

// What a refused song's one line adds to the parser's reason ("line 7: ..."): the warning most
// likely behind it, in parentheses (on the refused line, or the nearest mistake before it that
// can make a song refused), or "" when none is.
std::string refusalHint(const std::vector<SongWarning>& warnings, const std::string& refusal);

// "NAME: line 12: warning: MESSAGE" ("NAME: warning: MESSAGE" for line 0), as the tools print it.
std::string formatSongWarning(const std::string& name, const SongWarning& warning);
