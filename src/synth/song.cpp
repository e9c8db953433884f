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
#include "song_reading.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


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
    char* cursor;                      // where the next field of the current line is looked for
    SongPlaces* places;                // where each entry and slot stands in the text, when asked for
    const char* text;                  // the text being parsed (blanks removed), for `places`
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

static bool readChecked(ParseContext& ctx, const char* text, int32_t* value, bool* whole = nullptr)
{
    if (readSongNumber(text, value, whole))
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

// The next field of the current line, from the parse's own cursor: two parses on two threads
// share nothing.
static char* nextField(ParseContext& ctx, char separator)
{
    return cutField(ctx.cursor, separator);
}

// Notes where a stored field stands, as an offset into the text without blanks (parseSong turns it
// into one into the text as given).
static void place(const ParseContext& ctx, TextSpan& span, const char* field)
{
    span = TextSpan{int32_t(field - ctx.text), int32_t(std::strlen(field))};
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

int32_t tempoRowFrames(int32_t rate, int32_t bpm)
{
    if (bpm < 3)
        return 0;
    const int64_t step = (int64_t(bpm) * 10) / 25;  // at least 1 from tempo 3 on
    return int32_t(int64_t(rate) * 6 / step);
}

static int32_t parseTempo(ParseContext& ctx)
{
    SynthState& st = ctx.synth->state;
    const char* field = nextField(ctx, ':');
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
    const int32_t rowLength = tempoRowFrames(st.sampleRate, bpm);
    if (rowLength < 1)
        return fail(ctx, "tempo %d is too fast: a row would be shorter than one frame", bpm);
    bool instrumentsRead = false;
    for (int n = 0; n < channelSlots; n++)
        instrumentsRead |= ctx.instrumentLine[n] != 0;
    if (instrumentsRead && 3 * rowLength != st.echoLength)
        return fail(ctx, "a tempo line after the instrument lines must not change the row length");
    st.rowLength = rowLength;
    st.echoLength = 3 * rowLength;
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

    const char* wave = nextField(ctx, ',');
    if (wave) {
        const int named = waveNamed(wave);
        int32_t number = 0;
        bool whole = false;
        if (named < 0 && readSongNumber(wave, &number, &whole))  // a number may be meant as a wave's index
            report(ctx, SongReportKind::unknownWave, wave, n, ctx.waveform, number, whole);
        else if (named < 0)
            report(ctx, SongReportKind::unknownWave, wave, n, ctx.waveform);
        else
            ctx.waveform = named;
    }
    // The number fields by InstrumentField; those the line leaves out are 0.
    int32_t values[instrumentFieldCount] = {};
    bool present[instrumentFieldCount] = {};
    for (int f = fieldAttack; f < instrumentFieldCount; f++) {
        const char* field = nextField(ctx, ',');
        if (f < instrumentNeededFields && (!wave || !field)) {
            const char* const* name = instrumentFieldNames;
            return fail(ctx, "instrument %d needs a %s and %s, %s, %s, %s and %s", n, name[fieldWave],
                        name[fieldAttack], name[fieldDecay], name[fieldSustain], name[fieldRelease], name[fieldModulation]);
        }
        if (!field)
            break;
        if (!readField(ctx, field, &values[f], SongReportKind::instrumentField, n, f))
            return songRejected;
        present[f] = true;
    }
    if (present[fieldSmoothing]) {
        int fields = instrumentFieldCount;
        while (nextField(ctx, ','))
            fields++;
        if (fields > instrumentFieldCount)
            report(ctx, SongReportKind::extraFields, nullptr, n, fields);
    }
    const int32_t attack = values[fieldAttack], decay = values[fieldDecay], sustain = values[fieldSustain],
                  release = values[fieldRelease];
    if (attack < 0 || decay < 0 || sustain < 0 || release < 0)
        return fail(ctx, "instrument %d has a negative envelope length", n);
    if (attack == 0 && release == 0)
        return fail(ctx, "instrument %d has attack and release both 0", n);

    const int64_t length = int64_t(attack) + decay + sustain + release + 1;
    // Into the state at once: a growing pool moves what the state points to.
    st.echoBuffers[n] = allocSamples(s, st.echoLength);
    st.instrumentSamples[n] = st.echoBuffers[n] && length <= INT32_MAX ? allocSamples(s, length) : nullptr;
    if (!st.instrumentSamples[n])
        return fail(ctx, "instrument %d does not fit in the synthesizer's %d MiB of sample memory", n,
                    int(samplePoolFloats * sizeof(float) >> 20));
    st.instrumentLengths[n] = int32_t(length);
    if (present[fieldPan])
        st.chanPan[n] = float(float(values[fieldPan]) * 0.01);
    if (present[fieldSmoothing])
        st.filterCoef[n] = float(float(values[fieldSmoothing]) * 0.01);
    renderInstrument(s, attack, decay, sustain, release, values[fieldModulation], values[fieldSweep], n, ctx.waveform);
    ctx.instrumentLine[n] = ctx.line;
    return 0;
}

// The fields left on the line, for a refusal that gives the count.
static int countFields(ParseContext& ctx)
{
    int count = 0;
    while (nextField(ctx, ','))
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
    for (const char* field; (field = nextField(ctx, ','));) {
        const int32_t value = lookupNote(field);
        const bool takesArgument = rowSlots(value) == 2;
        if (k + rowSlots(value) > patternSlots - 1)
            return fail(ctx, "pattern %d has %d slots, more than %d: split it into two patterns played one after the other",
                        n, k + 1 + countFields(ctx), patternSlots - 1);
        if (value == 0)
            report(ctx, SongReportKind::unknownRow, field, n);
        if (ctx.places)
            place(ctx, ctx.places->slots[n][k], field);
        slots[k++] = value;
        if (takesArgument) {
            const char* argument = nextField(ctx, ',');
            if (!argument)
                return fail(ctx, "%s at the end of pattern %d needs a number after it", value == cmdVol ? "vol" : "sld",
                            n);
            if (ctx.places)
                place(ctx, ctx.places->slots[n][k], argument);
            if (!readField(ctx, argument, &slots[k++], SongReportKind::commandArgument, n, value))
                return songRejected;
        }
    }
    slots[k] = endMarker;
    if (ctx.places)
        ctx.places->slots[n][k] = TextSpan{-1, 0};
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
    for (const char* field; (field = nextField(ctx, ','));) {
        if (k >= trackSlots - 1)
            return fail(ctx, "track %d has %d entries, more than %d: join some of its patterns into longer ones", n,
                        k + 1 + countFields(ctx), trackSlots - 1);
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
        if (ctx.places)
            place(ctx, ctx.places->entries[n][k], field);
        entries[k++] = value;
    }
    entries[k] = endMarker;
    if (ctx.places)
        ctx.places->entries[n][k] = TextSpan{-1, 0};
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
        ctx.cursor = line;
        const char* head = nextField(ctx, ':');
        if (!head)
            continue;
        int32_t status = 0;
        switch (songLineKind(head)) {
        case SongLineKind::tempo:
            status = parseTempo(ctx);
            break;
        case SongLineKind::instrument:
            status = parseInstrument(head, ctx);
            break;
        case SongLineKind::pattern:
            status = parsePattern(head, ctx);
            break;
        case SongLineKind::track:
            status = parseTrack(head, ctx);
            break;
        default:
            report(ctx, SongReportKind::otherHead, head);
        }
        if (status < 0)
            return status;
    }
    const int32_t status = checkPlayedTracks(ctx);
    if (status == 0)
        reportUnplayed(ctx);
    return status;
}

// Offsets into the text without blanks made offsets into the text as given. `kept[i]` is where the
// i-th byte that stayed stood.
static void placesInGivenText(SongPlaces& places, const std::vector<int32_t>& kept)
{
    auto given = [&](TextSpan& span) {
        if (span.offset < 0)
            return;
        const int32_t first = kept[size_t(span.offset)];
        const int32_t last = kept[size_t(span.offset + span.length - 1)];
        span = TextSpan{first, last - first + 1};
    };
    for (auto& track : places.entries)
        for (TextSpan& span : track)
            given(span);
    for (auto& pattern : places.slots)
        for (TextSpan& span : pattern)
            given(span);
}

int32_t parseSong(Synth& s, char* text, SongHook hook, void* context, SongPlaces* places)
{
    s.songText = text;
    std::vector<int32_t> kept;
    if (places) {
        for (int32_t i = 0; text[i]; i++)
            if (text[i] != '\r' && text[i] != ' ')
                kept.push_back(i);
        for (auto& track : places->entries)
            for (TextSpan& span : track)
                span = TextSpan{-1, 0};
        for (auto& pattern : places->slots)
            for (TextSpan& span : pattern)
                span = TextSpan{-1, 0};
    }
    stripBlanks(text);
    char* const error = s.songError;
    error[0] = '\0';
    // 17 KiB, filled afresh by every parse: on the heap, off the stack of a thread that parses.
    const std::unique_ptr<ParseContext> ctx(new ParseContext{});
    ctx->synth = &s;
    ctx->hook = hook;
    ctx->hookContext = context;
    ctx->places = places;
    ctx->text = text;
    const int32_t status = parseLines(text, *ctx);
    if (places && status == 0)
        placesInGivenText(*places, kept);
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

char* readSongFile(const char* path, int64_t* length, char* reason, size_t reasonSize)
{
    return readTextFile(path, maxSongBytes, "song", length, reason, reasonSize);
}

char* readTextFile(const char* path, int64_t maxBytes, const char* kind, int64_t* length, char* reason,
                   size_t reasonSize)
{
    auto refuse = [&](int fd, const char* why) -> char* {
        if (fd >= 0)
            close(fd);
        std::snprintf(reason, reasonSize, "%s", why);
        return nullptr;
    };
    // Without O_NONBLOCK a FIFO with no writer would hold the open for ever.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return refuse(-1, std::strerror(errno));
    struct stat info;
    if (fstat(fd, &info) != 0)
        return refuse(fd, std::strerror(errno));
    char why[96];
    std::snprintf(why, sizeof why, "it is a folder, not a %s file", kind);
    if (S_ISDIR(info.st_mode))
        return refuse(fd, why);
    std::snprintf(why, sizeof why, "it is not a regular file (a pipe or a device), not a %s file", kind);
    if (!S_ISREG(info.st_mode))
        return refuse(fd, why);
    char tooLarge[96];
    std::snprintf(tooLarge, sizeof tooLarge, "larger than %lld KiB, which no %s file comes near",
                  static_cast<long long>(maxBytes >> 10), kind);
    if (info.st_size > maxBytes)
        return refuse(fd, tooLarge);
    char* buffer = static_cast<char*>(std::malloc(size_t(maxBytes) + 2));
    if (!buffer)
        return refuse(fd, std::strerror(ENOMEM));
    // Read to the end, not to the size stat gave: a file that grows meanwhile is bounded all the same.
    int64_t used = 0;
    for (;;) {
        const ssize_t n = read(fd, buffer + used, size_t(maxBytes + 1 - used));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            std::free(buffer);
            return refuse(fd, std::strerror(errno));
        }
        if (n == 0)
            break;
        used += n;
        if (used > maxBytes) {
            std::free(buffer);
            return refuse(fd, tooLarge);
        }
    }
    close(fd);
    if (std::memchr(buffer, '\0', size_t(used))) {
        std::free(buffer);
        std::snprintf(why, sizeof why, "it holds a NUL byte, which no %s file does", kind);
        return refuse(-1, why);
    }
    buffer[used] = '\0';
    if (length)
        *length = used;
    return buffer;
}

int32_t loadSongFile(Synth& s, const char* path)
{
    char* const buffer = readSongFile(path, nullptr, s.songError, sizeof s.songError);
    if (!buffer)
        return songUnreadable;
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
