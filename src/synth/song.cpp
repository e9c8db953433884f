// The song text format: a tempo line and instrument, pattern and track lines, parsed into a record.
// SPDX-License-Identifier: MIT
//
// This is the edge where songs are checked. A song that would make the mixer leave its tables
// (numbers outside them, over-long lines, a played track or pattern that cannot be played, missing
// fields, a tempo that changes after the echo lines are sized) is rejected with a message naming
// its line; every other song is read as the format says, however odd (an unknown row token plays
// as an empty row, a word where a number belongs reads as 0). The mixer can then trust the record
// without checks of its own. What the format accepts without a word but
// may be a mistake (an unknown token, a word where a number belongs, a track that never plays) is
// told to the caller's hook, if any: the tools' warnings come from there.
#include "synth.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

const char* const waveNames[4] = {"kantti", "sini", "saha", "kohina"};

constexpr int maxLines = maxSongLines;

// What one parse knows besides the record. Line numbers count every line feed of the text, so
// that a message names the line as the musician's editor shows it; 0 means "no line".
struct ParseContext {
    Synth* synth;
    SongHook hook;
    void* hookContext;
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

// Tells the hook what was met on the current line (or on `line`).
static void report(const ParseContext& ctx, SongReportKind kind, const char* token, int32_t subject = 0,
                   int32_t index = 0, int32_t number = 0, bool whole = false, int line = -1)
{
    if (ctx.hook)
        ctx.hook(ctx.hookContext, SongReport{kind, line < 0 ? ctx.line : line, token, number, whole, subject, index});
}

// Writes why the song is rejected to songError; parseSong puts the line in front.
static int32_t fail(ParseContext& ctx, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(ctx.synth->songError, sizeof ctx.synth->songError, format, args);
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
// character, none giving 0); false when it does not fit in 32 bits. `whole`, when given, says
// whether digits came and nothing followed them.
static bool readNumber(const char* text, int32_t* value, bool* whole = nullptr)
{
    while (*text == '\t' || *text == '\n' || *text == '\v' || *text == '\f')
        text++;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        text++;
    int64_t magnitude = 0;
    const char* const digits = text;
    for (; *text >= '0' && *text <= '9'; text++) {
        magnitude = magnitude * 10 + (*text - '0');
        if (magnitude > -int64_t(INT32_MIN))  // the most a sign can still bring into range
            return false;
    }
    if (whole)
        *whole = text > digits && !*text;
    const int64_t v = negative ? -magnitude : magnitude;
    if (v > INT32_MAX)
        return false;
    *value = int32_t(v);
    return true;
}

static bool readChecked(ParseContext& ctx, const char* text, int32_t* value, bool* whole = nullptr)
{
    if (readNumber(text, value, whole))
        return true;
    fail(ctx, "a number does not fit in 32 bits");
    return false;
}

// A number field the hook hears about: `kind`, about `subject` and its field `index`.
static bool readField(ParseContext& ctx, const char* field, int32_t* value, SongReportKind kind, int32_t subject = 0,
                      int32_t index = 0)
{
    bool whole;
    if (!readChecked(ctx, field, value, &whole))
        return false;
    report(ctx, kind, field, subject, index, *value, whole);
    return true;
}

// The number after a line's head letter ("p12": 12), which must lie in 0 .. count - 1.
static bool readHeadNumber(ParseContext& ctx, const char* head, const char* what, int count, int32_t* n)
{
    bool whole;
    if (!readChecked(ctx, head + 1, n, &whole))
        return false;
    if (*n >= 0 && *n < count) {
        report(ctx, SongReportKind::headNumber, head, *n, 0, *n, whole);
        return true;
    }
    fail(ctx, "%s number %d is outside 0 to %d", what, *n, count - 1);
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
    for (; *p == '\n'; p++)
        number++;
    if (*p)
        report(ctx, SongReportKind::linesBeyondLimit, nullptr, 0, 0, 0, false, number);
    return count;
}

static int32_t lookupNote(const char* field)
{
    for (int i = 0; noteTable.names[i][0] != '0'; i++)
        if (std::strcmp(field, noteTable.names[i]) == 0)
            return noteTable.values[i];
    return 0;
}

static int32_t parseTempo(ParseContext& ctx)
{
    SynthState& st = ctx.synth->state;
    const char* field = std::strtok(nullptr, ":");
    int32_t bpm;
    if (!field)
        return fail(ctx, "the tempo line has no tempo");
    if (!readField(ctx, field, &bpm, SongReportKind::tempo))
        return songRejected;
    if (bpm < 3) {
        const char* digits = field + std::strspn(field, "\t\n\v\f+-");
        if (*digits < '0' || *digits > '9')
            return fail(ctx, "the tempo \"%s\" is not a number", field);
        return fail(ctx, "tempo %d is below 3", bpm);
    }
    const int64_t rowLength = int64_t(st.sampleRate) * 6 / ((int64_t(bpm) * 10) / 25);
    if (rowLength < 1)
        return fail(ctx, "tempo %d is too fast: a row would be shorter than one frame", bpm);
    bool instrumentsRead = false;
    for (int n = 0; n < channelSlots; n++)
        instrumentsRead |= ctx.instrumentLine[n] != 0;
    if (instrumentsRead && 3 * rowLength != st.echoLength)
        return fail(ctx, "a tempo line after the instrument lines must not change the row length");
    st.rowLength = int32_t(rowLength);
    st.echoLength = int32_t(3 * rowLength);
    return 0;
}

static int32_t parseInstrument(const char* head, ParseContext& ctx)
{
    Synth& s = *ctx.synth;
    SynthState& st = s.state;
    int32_t n;
    if (!readHeadNumber(ctx, head, "instrument", channelSlots, &n))
        return songRejected;
    if (st.rowLength == 0)
        return fail(ctx, "instrument %d comes before the tempo line (bpm:...)", n);

    const char* wave = std::strtok(nullptr, ",");
    if (wave) {
        int named = -1;
        for (int w = 0; w < 4; w++)
            if (std::strcmp(wave, waveNames[w]) == 0)
                named = w;
        int32_t number = 0;
        bool whole = false;
        if (named < 0 && readNumber(wave, &number, &whole))  // a number may be meant as a wave's index
            report(ctx, SongReportKind::unknownWave, wave, n, ctx.waveform, number, whole);
        else if (named < 0)
            report(ctx, SongReportKind::unknownWave, wave, n, ctx.waveform);
        else
            ctx.waveform = named;
    }
    int32_t envelope[5];  // attack, decay, sustain, release, modulation
    int fields = 1;
    for (int32_t& value : envelope) {
        const char* field = std::strtok(nullptr, ",");
        if (!wave || !field)
            return fail(ctx, "instrument %d needs a wave and attack, decay, sustain, release and modulation", n);
        if (!readField(ctx, field, &value, SongReportKind::instrumentField, n, fields++))
            return songRejected;
    }
    int32_t optional[3] = {0, 0, 0};  // sweep, pan, smoothing
    bool present[3] = {false, false, false};
    for (int i = 0; i < 3; i++) {
        const char* field = std::strtok(nullptr, ",");
        if (!field)
            break;
        if (!readField(ctx, field, &optional[i], SongReportKind::instrumentField, n, fields++))
            return songRejected;
        present[i] = true;
    }
    if (present[2]) {
        while (std::strtok(nullptr, ","))
            fields++;
        if (fields > 9)
            report(ctx, SongReportKind::extraFields, nullptr, n, fields);
    }
    const int32_t attack = envelope[0], decay = envelope[1], sustain = envelope[2], release = envelope[3];
    if (attack < 0 || decay < 0 || sustain < 0 || release < 0)
        return fail(ctx, "instrument %d has a negative envelope length", n);
    if (attack == 0 && release == 0)
        return fail(ctx, "instrument %d has attack and release both 0", n);

    const int64_t length = int64_t(attack) + decay + sustain + release + 1;
    float* echo = allocSamples(s, st.echoLength);
    float* samples = length <= INT32_MAX ? allocSamples(s, length) : nullptr;
    if (!echo || !samples)
        return fail(ctx, "instrument %d does not fit in the synthesizer's %d MiB of sample memory", n,
                    int((samplePoolFloats + sampleSpillFloats) * sizeof(float) >> 20));
    st.echoBuffers[n] = echo;
    st.instrumentLengths[n] = int32_t(length);
    st.instrumentSamples[n] = samples;
    if (present[1])
        st.chanPan[n] = float(float(optional[1]) * 0.01);
    if (present[2])
        st.filterCoef[n] = float(float(optional[2]) * 0.01);
    renderInstrument(s, attack, decay, sustain, release, envelope[4], optional[0], n, ctx.waveform);
    ctx.instrumentLine[n] = ctx.line;
    return 0;
}

// The fields left on the line, for a refusal that gives the count.
static int countFields()
{
    int count = 0;
    while (std::strtok(nullptr, ","))
        count++;
    return count;
}

static int32_t parsePattern(const char* head, ParseContext& ctx)
{
    int32_t n;
    if (!readHeadNumber(ctx, head, "pattern", patternCount, &n))
        return songRejected;
    int32_t* slots = ctx.synth->state.patterns[n];
    int k = 0;
    for (const char* field; (field = std::strtok(nullptr, ","));) {
        const int32_t value = lookupNote(field);
        const bool takesArgument = rowSlots(value) == 2;
        if (k + rowSlots(value) > patternSlots - 1)
            return fail(ctx, "pattern %d has %d slots, more than %d: split it into two patterns played one after the other",
                        n, k + 1 + countFields(), patternSlots - 1);
        if (value == 0)
            report(ctx, SongReportKind::unknownRow, field, n);
        slots[k++] = value;
        if (takesArgument) {
            const char* argument = std::strtok(nullptr, ",");
            if (!argument)
                return fail(ctx, "%s at the end of pattern %d needs a number after it", value == cmdVol ? "vol" : "sld",
                            n);
            if (!readField(ctx, argument, &slots[k++], SongReportKind::commandArgument, n, value))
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
    if (!readHeadNumber(ctx, head, "track", channelSlots, &n))
        return songRejected;
    int32_t* entries = ctx.synth->state.tracks[n];
    int k = 0;
    int loops = 0;  // 1 just after the first loop, 2 once an entry came after it
    ctx.trackBadEntry[n] = 0;
    for (const char* field; (field = std::strtok(nullptr, ","));) {
        if (k >= trackSlots - 1)
            return fail(ctx, "track %d has %d entries, more than %d: join some of its patterns into longer ones", n,
                        k + 1 + countFields(), trackSlots - 1);
        if (loops == 1) {
            loops = 2;
            report(ctx, SongReportKind::afterLoop, nullptr, n);
        }
        int32_t value = loopMarker;
        if (std::strcmp(field, "loop") != 0) {
            bool whole;
            if (!readChecked(ctx, field + 1, &value, &whole))  // the character before the number is skipped
                return songRejected;
            report(ctx, SongReportKind::trackEntry, field, n, 0, value, whole);
            if ((value < 0 || value >= patternCount) && !ctx.trackBadEntry[n])
                ctx.trackBadEntry[n] = k + 1;
        } else if (loops == 0) {
            loops = 1;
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
    const SynthState& st = ctx.synth->state;
    ctx.line = 0;
    if (st.rowLength == 0)
        return fail(ctx, "the song has no tempo line (bpm:...)");
    const int played = playedChannels(*ctx.synth);
    if (played >= channelSlots) {
        ctx.line = ctx.trackLine[channelSlots - 1];
        return fail(ctx, "more than %d tracks would play (tracks 1 to %d are all present)", maxPlayedTracks,
                    channelSlots - 1);
    }
    for (int j = 1; j < played; j++) {
        ctx.line = ctx.trackLine[j];
        const int32_t* entries = st.tracks[j];
        if (!st.instrumentSamples[j])
            return fail(ctx, "track %d plays, but there is no instrument line i%d", j, j);
        if (entries[0] == loopMarker)
            return fail(ctx, "track %d starts with loop", j);
        if (ctx.trackBadEntry[j])
            return fail(ctx, "entry %d of track %d names no pattern from 0 to %d", ctx.trackBadEntry[j], j,
                        patternCount - 1);
        for (int k = 0; entries[k] != endMarker && entries[k] != loopMarker; k++) {
            const int32_t p = entries[k];
            if (!ctx.patternLine[p])
                return fail(ctx, "track %d plays pattern %d, which is not defined", j, p);
            if (st.patterns[p][0] == endMarker)
                return fail(ctx, "track %d plays pattern %d, which has no rows", j, p);
        }
    }
    return 0;
}

// What of an accepted song never plays: tracks beside or above the first gap, patterns that no
// playing track names before its loop.
static void reportUnplayed(const ParseContext& ctx)
{
    const SynthState& st = ctx.synth->state;
    const int played = playedChannels(*ctx.synth);
    bool anyTrack = false;
    for (int n = 0; n < channelSlots; n++) {
        if (!ctx.trackLine[n] || st.tracks[n][0] == endMarker)
            continue;
        anyTrack = true;
        if (n == 0 || n > played)
            report(ctx, SongReportKind::unplayedTrack, nullptr, n, played, 0, false, ctx.trackLine[n]);
    }
    if (played == 1) {
        if (!anyTrack)
            report(ctx, SongReportKind::silentSong, nullptr, 0, 0, 0, false, 0);
        return;  // every pattern is unplayed then; the track reports say why
    }
    bool reached[patternCount] = {};
    for (int j = 1; j < played; j++)
        for (int k = 0; st.tracks[j][k] != endMarker && st.tracks[j][k] != loopMarker; k++)
            reached[st.tracks[j][k]] = true;
    for (int p = 0; p < patternCount; p++)
        if (ctx.patternLine[p] && !reached[p])
            report(ctx, SongReportKind::unplayedPattern, nullptr, p, 0, 0, false, ctx.patternLine[p]);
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
        else
            report(ctx, SongReportKind::otherHead, head);
        if (status < 0)
            return status;
    }
    const int32_t status = checkPlayedTracks(ctx);
    if (status == 0)
        reportUnplayed(ctx);
    return status;
}

int32_t parseSong(Synth& s, char* text, SongHook hook, void* context)
{
    s.songText = text;
    stripBlanks(text);
    char* const error = s.songError;
    error[0] = '\0';
    // 17 KiB, filled afresh by every parse: on the heap, off the stack of a thread that parses.
    const std::unique_ptr<ParseContext> ctx(new ParseContext{});
    ctx->synth = &s;
    ctx->hook = hook;
    ctx->hookContext = context;
    const int32_t status = parseLines(text, *ctx);
    if (status < 0 && ctx->line > 0) {
        char prefix[24];
        const size_t used = size_t(std::snprintf(prefix, sizeof prefix, "line %d: ", ctx->line));
        std::memmove(error + used, error, sizeof s.songError - used - 1);  // the end is cut, as a long reason is
        std::memcpy(error, prefix, used);
        error[sizeof s.songError - 1] = '\0';
    }
    return status;
}

int32_t parseSong(char* text)
{
    return parseSong(synth, text);
}

// Why a file could not be read, in songError, and the result that says so.
static int32_t unreadable(Synth& s, FILE* file, const char* reason)
{
    if (file)
        std::fclose(file);
    std::snprintf(s.songError, sizeof s.songError, "%s", reason);
    return songUnreadable;
}

int32_t loadSongFile(Synth& s, const char* path)
{
    FILE* file = std::fopen(path, "rb");
    if (!file)
        return unreadable(s, nullptr, std::strerror(errno));
    // A byte first: a directory opens, reports any size at all, and fails only when read.
    if (std::fgetc(file) == EOF && std::ferror(file))
        return unreadable(s, file, std::strerror(errno));
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) != 0 || (size = std::ftell(file)) < 0 || std::fseek(file, 0, SEEK_SET) != 0)
        return unreadable(s, file, std::strerror(errno));
    constexpr long maxSongBytes = 64L << 20;
    if (size > maxSongBytes)
        return unreadable(s, file, "larger than 64 MiB, which no song comes near");
    char* buffer = static_cast<char*>(std::malloc(size_t(size) + 1));
    if (!buffer)
        return unreadable(s, file, std::strerror(ENOMEM));
    // The extra read makes sure the file ended where its size said.
    errno = 0;
    const bool complete = std::fread(buffer, 1, size_t(size), file) == size_t(size) && std::fgetc(file) == EOF &&
                          !std::ferror(file);
    if (!complete) {
        std::free(buffer);
        return unreadable(s, file, errno ? std::strerror(errno) : "it changed while it was read");
    }
    std::fclose(file);
    buffer[size] = '\0';
    // A refused song is never played, so its text is not kept: songText stays the last one parsed.
    char* const previous = s.songText;
    const int32_t status = parseSong(s, buffer);
    if (status == songRejected) {
        s.songText = previous;
        std::free(buffer);
    }
    return status;
}

int32_t loadSongFile(const char* path)
{
    return loadSongFile(synth, path);
}
