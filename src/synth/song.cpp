// The song text format: a tempo line and instrument, pattern and track lines, parsed into `synth`.
// SPDX-License-Identifier: MIT
//
// This is the edge where songs are checked. A song that would make the mixer leave its tables
// (numbers outside them, over-long lines, a played track or pattern that cannot be played, missing
// fields, a tempo that changes after the echo lines are sized) is rejected with a message naming
// its line; every song inside the format parses exactly as it always has. The mixer can then trust
// the record without checks of its own.
#include "synth.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

char* songText;
char songError[160];
const char* const waveNames[4] = {"kantti", "sini", "saha", "kohina"};

constexpr int maxLines = maxSongLines;

// What one parse knows besides the record. Line numbers count every line feed of the text, so
// that a message names the line as the musician's editor shows it; 0 means "no line".
struct ParseContext {
    char* lineStarts[maxLines];
    int lineNumbers[maxLines];
    int line;                          // the line being read, or the one a final check is about
    int instrumentLine[channelSlots];  // the line that defined instrument n
    int trackLine[channelSlots];
    int patternLine[patternCount];
    // The first entry of track n naming no pattern 0..999 (1-based), or 0. Kept rather than read
    // back from the track: entries p-2 and p-3 are stored as the end and loop markers.
    int trackBadEntry[channelSlots];
    int waveform;                      // the last wave an instrument line named; a line naming none keeps it
};

// Writes why the song is rejected to songError; parseSong puts the line in front.
static int32_t fail(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(songError, sizeof songError, format, args);
    va_end(args);
    return songRejected;
}

void stripBlanks(char* text)
{
    char* to = text;
    for (const char* from = text; *from; from++)
        if (*from != '\r' && *from != ' ')
            *to++ = *from;
    *to = '\0';
}

// A number as atoi reads it (leading white space, a sign, digits up to the first other
// character, none giving 0); false when it does not fit in 32 bits.
static bool readNumber(const char* text, int32_t* value)
{
    while (*text == '\t' || *text == '\n' || *text == '\v' || *text == '\f')
        text++;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        text++;
    int64_t magnitude = 0;
    for (; *text >= '0' && *text <= '9'; text++) {
        magnitude = magnitude * 10 + (*text - '0');
        if (magnitude > -int64_t(INT32_MIN))  // the most a sign can still bring into range
            return false;
    }
    const int64_t v = negative ? -magnitude : magnitude;
    if (v > INT32_MAX)
        return false;
    *value = int32_t(v);
    return true;
}

static bool readChecked(const char* text, int32_t* value)
{
    if (readNumber(text, value))
        return true;
    fail("a number does not fit in 32 bits");
    return false;
}

// The number after a line's head letter ("p12": 12), which must lie in 0 .. count - 1.
static bool readHeadNumber(const char* head, const char* what, int count, int32_t* n)
{
    if (!readChecked(head + 1, n))
        return false;
    if (*n >= 0 && *n < count)
        return true;
    fail("%s number %d is outside 0 to %d", what, *n, count - 1);
    return false;
}

// Cuts the text at line feeds as strtok would (empty lines are no lines), up to maxLines lines.
static int cutLines(char* text, ParseContext& ctx)
{
    int count = 0, number = 1;
    char* p = text;
    while (*p && count < maxLines) {
        if (*p == '\n') {
            p++, number++;
            continue;
        }
        ctx.lineStarts[count] = p;
        ctx.lineNumbers[count++] = number;
        while (*p && *p != '\n')
            p++;
        if (*p)
            *p++ = '\0', number++;
    }
    return count;
}

static int32_t lookupNote(const char* field)
{
    for (int i = 0; noteTable.names[i][0] != '0'; i++)
        if (std::strcmp(field, noteTable.names[i]) == 0)
            return noteTable.values[i];
    return 0;
}

static int32_t parseTempo(const ParseContext& ctx)
{
    const char* field = std::strtok(nullptr, ":");
    int32_t bpm;
    if (!field)
        return fail("the tempo line has no tempo");
    if (!readChecked(field, &bpm))
        return songRejected;
    if (bpm < 3) {
        const char* digits = field + std::strspn(field, "\t\n\v\f+-");
        if (*digits < '0' || *digits > '9')
            return fail("the tempo \"%s\" is not a number", field);
        return fail("tempo %d is below 3", bpm);
    }
    const int64_t rowLength = int64_t(synth.sampleRate) * 6 / ((int64_t(bpm) * 10) / 25);
    if (rowLength < 1)
        return fail("tempo %d is too fast: a row would be shorter than one frame", bpm);
    bool instrumentsRead = false;
    for (int n = 0; n < channelSlots; n++)
        instrumentsRead |= ctx.instrumentLine[n] != 0;
    if (instrumentsRead && 3 * rowLength != synth.echoLength)
        return fail("a tempo line after the instrument lines must not change the row length");
    synth.rowLength = int32_t(rowLength);
    synth.echoLength = int32_t(3 * rowLength);
    return 0;
}

static int32_t parseInstrument(const char* head, ParseContext& ctx)
{
    int32_t n;
    if (!readHeadNumber(head, "instrument", channelSlots, &n))
        return songRejected;
    if (synth.rowLength == 0)
        return fail("instrument %d comes before the tempo line (bpm:...)", n);

    const char* wave = std::strtok(nullptr, ",");
    int32_t envelope[5];  // attack, decay, sustain, release, modulation
    for (int32_t& value : envelope) {
        const char* field = std::strtok(nullptr, ",");
        if (!wave || !field)
            return fail("instrument %d needs a wave and attack, decay, sustain, release and modulation", n);
        if (!readChecked(field, &value))
            return songRejected;
    }
    int32_t optional[3] = {0, 0, 0};  // sweep, pan, smoothing
    bool present[3] = {false, false, false};
    for (int i = 0; i < 3; i++) {
        const char* field = std::strtok(nullptr, ",");
        if (!field)
            break;
        if (!readChecked(field, &optional[i]))
            return songRejected;
        present[i] = true;
    }
    const int32_t attack = envelope[0], decay = envelope[1], sustain = envelope[2], release = envelope[3];
    if (attack < 0 || decay < 0 || sustain < 0 || release < 0)
        return fail("instrument %d has a negative envelope length", n);
    if (attack == 0 && release == 0)
        return fail("instrument %d has attack and release both 0", n);

    for (int w = 0; w < 4; w++)
        if (std::strcmp(wave, waveNames[w]) == 0)
            ctx.waveform = w;

    const int64_t length = int64_t(attack) + decay + sustain + release + 1;
    float* echo = allocSamples(synth.echoLength);
    float* samples = length <= INT32_MAX ? allocSamples(length) : nullptr;
    if (!echo || !samples)
        return fail("instrument %d does not fit in the synthesizer's %d MiB of sample memory", n,
                    int(samplePoolFloats * sizeof(float) >> 20));
    synth.echoBuffers[n] = echo;
    synth.instrumentLengths[n] = int32_t(length);
    synth.instrumentSamples[n] = samples;
    if (present[1])
        synth.chanPan[n] = float(float(optional[1]) * 0.01);
    if (present[2])
        synth.filterCoef[n] = float(float(optional[2]) * 0.01);
    renderInstrument(attack, decay, sustain, release, envelope[4], optional[0], n, ctx.waveform);
    ctx.instrumentLine[n] = ctx.line;
    return 0;
}

static int32_t parsePattern(const char* head, ParseContext& ctx)
{
    int32_t n;
    if (!readHeadNumber(head, "pattern", patternCount, &n))
        return songRejected;
    int32_t* slots = synth.patterns[n];
    int k = 0;
    for (const char* field; (field = std::strtok(nullptr, ","));) {
        const int32_t value = lookupNote(field);
        const bool takesArgument = value == cmdVol || value == cmdSld;
        if (k + (takesArgument ? 2 : 1) > patternSlots - 1)
            return fail("pattern %d has more than %d slots", n, patternSlots - 1);
        slots[k++] = value;
        if (takesArgument) {
            const char* argument = std::strtok(nullptr, ",");
            if (!argument)
                return fail("%s at the end of pattern %d needs a number after it", value == cmdVol ? "vol" : "sld", n);
            if (!readChecked(argument, &slots[k++]))
                return songRejected;
        }
    }
    slots[k] = endMarker;
    ctx.patternLine[n] = ctx.line;
    return 0;
}

static int32_t parseTrack(const char* head, ParseContext& ctx)
{
    int32_t n;
    if (!readHeadNumber(head, "track", channelSlots, &n))
        return songRejected;
    int32_t* entries = synth.tracks[n];
    int k = 0;
    ctx.trackBadEntry[n] = 0;
    for (const char* field; (field = std::strtok(nullptr, ","));) {
        if (k >= trackSlots - 1)
            return fail("track %d has more than %d entries", n, trackSlots - 1);
        int32_t value = loopMarker;
        if (std::strcmp(field, "loop") != 0) {
            if (!readChecked(field + 1, &value))
                return songRejected;
            if ((value < 0 || value >= patternCount) && !ctx.trackBadEntry[n])
                ctx.trackBadEntry[n] = k + 1;
        }
        entries[k++] = value;
    }
    entries[k] = endMarker;
    ctx.trackLine[n] = ctx.line;
    return 0;
}

// What the mixer needs of the tracks it will play: checked once the whole song is read.
static int32_t checkPlayedTracks(ParseContext& ctx)
{
    ctx.line = 0;
    if (synth.rowLength == 0)
        return fail("the song has no tempo line (bpm:...)");
    const int played = playedChannels();
    if (played >= channelSlots) {
        ctx.line = ctx.trackLine[channelSlots - 1];
        return fail("more than %d tracks would play (tracks 1 to %d are all present)", maxPlayedTracks, channelSlots - 1);
    }
    for (int j = 1; j < played; j++) {
        ctx.line = ctx.trackLine[j];
        const int32_t* entries = synth.tracks[j];
        if (!synth.instrumentSamples[j])
            return fail("track %d plays, but there is no instrument line i%d", j, j);
        if (entries[0] == loopMarker)
            return fail("track %d starts with loop", j);
        if (ctx.trackBadEntry[j])
            return fail("entry %d of track %d names no pattern from 0 to %d", ctx.trackBadEntry[j], j, patternCount - 1);
        for (int k = 0; entries[k] != endMarker && entries[k] != loopMarker; k++) {
            const int32_t p = entries[k];
            if (!ctx.patternLine[p])
                return fail("track %d plays pattern %d, which is not defined", j, p);
            if (synth.patterns[p][0] == endMarker)
                return fail("track %d plays pattern %d, which has no rows", j, p);
        }
    }
    return 0;
}

// Every line in order, then the checks of what will play.
static int32_t parseLines(char* text, ParseContext& ctx)
{
    const int lines = cutLines(text, ctx);
    for (int i = 0; i < lines; i++) {
        ctx.line = ctx.lineNumbers[i];
        char* line = ctx.lineStarts[i];
        if (line[0] == '#')
            continue;
        const char* head = std::strtok(line, ":");
        if (!head)
            continue;
        int32_t status = 0;
        if (std::strcmp(head, "bpm") == 0)
            status = parseTempo(ctx);
        else if (head[0] == 'i')
            status = parseInstrument(head, ctx);
        else if (head[0] == 'p')
            status = parsePattern(head, ctx);
        else if (head[0] == 't')
            status = parseTrack(head, ctx);
        if (status < 0)
            return status;
    }
    return checkPlayedTracks(ctx);
}

int32_t parseSong(char* text)
{
    songText = text;
    stripBlanks(text);
    songError[0] = '\0';
    static ParseContext ctx;  // 17 KiB: kept off the stack, filled afresh by every parse
    ctx = ParseContext{};
    const int32_t status = parseLines(text, ctx);
    if (status < 0 && ctx.line > 0) {
        char prefix[24];
        const size_t used = size_t(std::snprintf(prefix, sizeof prefix, "line %d: ", ctx.line));
        std::memmove(songError + used, songError, sizeof songError - used - 1);  // the end is cut, as a long reason is
        std::memcpy(songError, prefix, used);
        songError[sizeof songError - 1] = '\0';
    }
    return status;
}

// Why a file could not be read, in songError, and the result that says so.
static int32_t unreadable(FILE* file, const char* reason)
{
    if (file)
        std::fclose(file);
    std::snprintf(songError, sizeof songError, "%s", reason);
    return songUnreadable;
}

int32_t loadSongFile(const char* path)
{
    FILE* file = std::fopen(path, "rb");
    if (!file)
        return unreadable(nullptr, std::strerror(errno));
    // A byte first: a directory opens, reports any size at all, and fails only when read.
    if (std::fgetc(file) == EOF && std::ferror(file))
        return unreadable(file, std::strerror(errno));
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) != 0 || (size = std::ftell(file)) < 0 || std::fseek(file, 0, SEEK_SET) != 0)
        return unreadable(file, std::strerror(errno));
    constexpr long maxSongBytes = 64L << 20;
    if (size > maxSongBytes)
        return unreadable(file, "larger than 64 MiB, which no song comes near");
    char* buffer = static_cast<char*>(std::malloc(size_t(size) + 1));
    if (!buffer)
        return unreadable(file, std::strerror(ENOMEM));
    // The extra read makes sure the file ended where its size said.
    errno = 0;
    const bool complete = std::fread(buffer, 1, size_t(size), file) == size_t(size) && std::fgetc(file) == EOF &&
                          !std::ferror(file);
    if (!complete) {
        std::free(buffer);
        return unreadable(file, errno ? std::strerror(errno) : "it changed while it was read");
    }
    std::fclose(file);
    buffer[size] = '\0';
    // A refused song is never played, so its text is not kept: songText stays the last one parsed.
    char* const previous = songText;
    const int32_t status = parseSong(buffer);
    if (status == songRejected) {
        songText = previous;
        std::free(buffer);
    }
    return status;
}
