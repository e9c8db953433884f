// Versions of a song: parsed once into a record of their own, with their places in the text, where their tracks stand at every row, and the parser's reports.
// SPDX-License-Identifier: MIT
#include "session_record.h"

#include <algorithm>

namespace {

// The parser's report hook. The token is copied into the version's own deque, whose elements keep
// their addresses as more are added, so each stored report's token pointer stays valid as long as
// the version does.
void hear(void* context, const SongReport& report)
{
    Version& v = *static_cast<Version*>(context);
    SongReport copy = report;
    if (report.token) {
        v.tokens.emplace_back(report.token);
        copy.token = v.tokens.back().c_str();
    }
    v.reports.push_back(copy);
}

// Only the heard version and the pending target's version can be looked up; any other number gives
// null, and every query below then answers "nothing".
const Version* find(const Session& session, uint32_t number)
{
    if (session.heard && session.heard->number == number)
        return session.heard.get();
    if (session.target.version && session.target.version->number == number)
        return session.target.version.get();
    return nullptr;
}

TextPlace placeOf(const Version* v, TextSpan span)
{
    if (!v || span.offset < 0)
        return TextPlace{-1, 0, 0, 0};
    const auto line = std::upper_bound(v->lineStarts.begin(), v->lineStarts.end(), span.offset) - 1;
    return TextPlace{span.offset, span.length, int32_t(line - v->lineStarts.begin()) + 1, span.offset - *line + 1};
}

}  // namespace

// A ParsedText comes back even on refusal, with its version then null and the reason in refusal;
// the caller frees it with freeParsedText.
ParsedText* parseText(const char* text, size_t length)
{
    auto* p = new ParsedText;
    auto v = std::make_shared<Version>();
    v->text.assign(text, length);
    // parseSong strips blanks in place and songText points into this copy, so it needs its own
    // terminator; text keeps the string exactly as submitted.
    v->parsedText.assign(text, text + length);
    v->parsedText.push_back('\0');
    v->parsed.reset(new Synth);
    v->places.reset(new SongPlaces);
    initSynth(*v->parsed, deviceRate);
    if (parseSong(*v->parsed, v->parsedText.data(), hear, v.get(), v->places.get()) != 0) {
        p->refusal = v->parsed->songError;
        return p;
    }
    fitSamplePool(*v->parsed);  // held as long as the version is: no room beyond its song
    // Line starts are taken from the text as given, which is where parseSong's places point once
    // they are mapped back from the stripped text.
    v->lineStarts.push_back(0);
    for (size_t i = 0; i < length; i++)
        if (text[i] == '\n')
            v->lineStarts.push_back(int32_t(i + 1));
    makeRowMap(*v->parsed, v->rows);
    p->version = std::move(v);
    return p;
}

const char* parsedRefusal(const ParsedText& parsed)
{
    return parsed.refusal.c_str();
}

void freeParsedText(ParsedText* parsed)
{
    delete parsed;
}

TextPlace entryPlace(const Session& session, uint32_t version, int track, int entry)
{
    const Version* v = find(session, version);
    if (!v || track < 0 || track >= channelSlots || entry < 0 || entry >= trackSlots)
        return TextPlace{-1, 0, 0, 0};
    return placeOf(v, v->places->entries[track][entry]);
}

TextPlace slotPlace(const Session& session, uint32_t version, int pattern, int slot)
{
    const Version* v = find(session, version);
    if (!v || pattern < 0 || pattern >= patternCount || slot < 0 || slot >= patternSlots)
        return TextPlace{-1, 0, 0, 0};
    return placeOf(v, v->places->slots[pattern][slot]);
}

bool fieldAt(const Session& session, uint32_t version, int32_t offset, bool& isTrack, int& number, int& index)
{
    const Version* v = find(session, version);
    if (!v)
        return false;
    auto holds = [&](const TextSpan& s) { return s.offset >= 0 && offset >= s.offset && offset < s.offset + s.length; };
    const SynthState& st = v->parsed->state;
    // Tracks are searched before patterns, and the first span holding the offset wins; each row
    // stops at its end marker, so spans past it are never matched.
    for (int t = 0; t < channelSlots; t++)
        for (int k = 0; k < trackSlots && st.tracks[t][k] != endMarker; k++)
            if (holds(v->places->entries[t][k]))
                return isTrack = true, number = t, index = k, true;
    for (int p = 0; p < patternCount; p++)
        for (int k = 0; k < patternSlots && st.patterns[p][k] != endMarker; k++)
            if (holds(v->places->slots[p][k]))
                return isTrack = false, number = p, index = k, true;
    return false;
}

int64_t entryStartRow(const Session& session, uint32_t version, int track, int entry)
{
    const Version* v = find(session, version);
    return v ? entryFirstRow(v->rows, track, entry) : -1;
}

const SongRowMap* versionRowMap(const Session& session, uint32_t version)
{
    const Version* v = find(session, version);
    return v ? &v->rows : nullptr;
}

const SongReport* versionReports(const Session& session, uint32_t version, int& count)
{
    const Version* v = find(session, version);
    count = v ? int(v->reports.size()) : 0;
    // No reports gives null with count 0, even for a known version.
    return v && count ? v->reports.data() : nullptr;
}

const Synth* versionRecord(const Session& session, uint32_t version)
{
    const Version* v = find(session, version);
    return v ? v->parsed.get() : nullptr;
}
