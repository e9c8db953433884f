// The music synthesizer's record, its tables and its entry points, shared by the demo and the tools.
// SPDX-License-Identifier: MIT
//
// ONE RECORD. Everything the parser, the instrument renderer and the mixer read or write lives in
// a `Synth`: the music state, the sample pool its buffers come from, the frame counter, the level
// meter, the noise generator and the mixer's scratch. Every function takes the record it works on;
// two records never share anything but the constant tables, so a tool may prepare one on a thread
// of its own while another plays. The demo keeps exactly one, `synth`, statically allocated, and
// the entry points without a record (initSynth(rate), parseSong(text), audioCallback, ...) work on
// it.
//
// THREADS. A record is built (initSynth, parseSong) by one thread while its audio is paused; from
// the unpausing on it belongs to the thread that mixes it. Two of its values are read by others:
// `sampleCounter` and `audioLevel`, each one aligned 32-bit word with a single writer (the mixing
// thread), so relaxed atomic stores and loads suffice: a reader may see a value one buffer old,
// never a torn one.
//
// MEMORY. Wave tables, instrument samples and echo lines come from the record's own pool, are zero
// when handed out and are kept as long as the record (initSynth starts the pool afresh). The
// demo's record has a fixed pool of samplePoolFloats; any other record's pool is memory of its own
// that grows as its song needs, up to the same bound, so that a record costs what its song uses
// (a session holds several). Only building a record (initSynth, parseSong, copySong) grows it:
// mixing allocates nothing, locks nothing and calls nothing that blocks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

// The audio device the demo opens and every tool imitates: 16-bit stereo frames, most significant
// byte first, left sample first, mixed in buffers of 1024 frames.
constexpr int32_t deviceRate = 44100;
constexpr int deviceBufferFrames = 1024;
constexpr int deviceFrameBytes = 4;
constexpr int deviceBufferBytes = deviceBufferFrames * deviceFrameBytes;

// The mix's two sums are clipped to +-mixClip and scaled into 16 bits: no sample goes beyond
// +-maxSampleMagnitude (32766).
constexpr double mixClip = 3.0;
constexpr double mixSampleScale = 10922.0;
constexpr int maxSampleMagnitude = int(mixClip * mixSampleScale);

// A wave table holds one cycle at the base pitch, and a note of f Hz steps f / basePitch entries
// of its instrument's sample per frame.
constexpr int32_t basePitch = 262;
constexpr double pi = 3.141592653589793;

constexpr int channelSlots = 30;   // per-number tables; entry 0 exists and is never played
constexpr int maxPlayedTracks = 28;
constexpr int trackSlots = 100;
constexpr int patternCount = 1000;
constexpr int patternSlots = 100;
constexpr int noteTableSize = 78;
constexpr int maxSongLines = 1000;  // lines of a song text that are read, comments included
constexpr int rowsPerBar = 16;      // four beats of four rows: a bar, wherever rows are counted in bars

// The largest song text anything accepts, wherever a song comes from (a file, a link, a paste):
// no song comes near, and a bound keeps a stray file or a hostile link from filling the memory.
constexpr int64_t maxSongBytes = int64_t(1) << 20;

// What parseSong and loadSongFile return besides 0; songError then says why.
constexpr int32_t songUnreadable = -1;  // the file cannot be read: the system's reason ("No such file or directory")
constexpr int32_t songRejected = -2;    // the song is outside the format: "line 7: ..."

// Slot values of tracks and patterns besides notes and pattern numbers.
constexpr int32_t endMarker = -2;
constexpr int32_t loopMarker = -3;
constexpr int32_t cmdEcho1 = -4;
constexpr int32_t cmdEcho0 = -5;
constexpr int32_t cmdStop = -6;
constexpr int32_t cmdVol = -7;
constexpr int32_t cmdSld = -8;

struct SynthState {
    float* waveTables[4];                          // 0 square, 1 sine, 2 saw (waveLength), 3 noise (sampleRate)
    float* instrumentSamples[channelSlots];        // pre-rendered instrument n, instrumentLengths[n] floats
    float chanPos[channelSlots];                   // position in the instrument sample; negative = silent
    float chanStep[channelSlots];                  // added to chanPos per frame (note Hz / basePitch)
    float* echoBuffers[channelSlots];              // circular echo line, echoLength floats
    float chanPan[channelSlots];                   // share sent left (0..1); right gets 1 - pan
    float filterState[channelSlots];               // previous output before volume and pan
    float filterCoef[channelSlots];                // smoothing weight; exactly 0.0 = off
    float chanVolume[channelSlots];                // output gain, 1.0 at start, set by vol
    float chanSlide[channelSlots];                 // added to chanStep after each sounding frame, set by sld
    int32_t sampleRate;                            // output rate in Hz
    int32_t waveLength;                            // entries of one square/sine/saw cycle (rate / basePitch)
    int32_t rowLength;                             // frames per pattern row, from the tempo line
    int32_t tracks[channelSlots][trackSlots];      // pattern numbers, loopMarker, ended by endMarker
    int32_t patterns[patternCount][patternSlots];  // notes (Hz), commands, arguments, 0 empty, endMarker
    int32_t trackPos[channelSlots];                // current track entry; -1 not started, -2 finished
    int32_t patternPos[channelSlots];              // current slot of the current pattern
    int32_t instrumentLengths[channelSlots];       // attack + decay + sustain + release + 1
    int32_t echoLength;                            // floats per echo line: 3 * rowLength
    int8_t echoOn[channelSlots];                   // nonzero: the voice feeds its echo line
};

// Names and values in one order: 72 notes c1..b6 (lowercase natural, uppercase the sharp above),
// then echo1, echo0, stop, vol, sld and the terminating "0". Octaves 1 to 5 are octave 6 halved,
// one octave at a time with truncation, worked out when the program is compiled.
struct NoteTable {
    const char* names[noteTableSize];
    int32_t values[noteTableSize];
};

// The generator behind the noise table: glibc's rand() (an additive feedback generator over 34
// words, seeded with 1 through the Park-Miller generator, its first 310 outputs discarded), so that
// the noise, and with it the sound, is the same on every platform.
struct NoiseGenerator {
    uint32_t history[34];
    int next;  // the word written next
};

// Slots a pattern row takes: vol and sld are followed by their number.
constexpr int rowSlots(int32_t slot)
{
    return slot == cmdVol || slot == cmdSld ? 2 : 1;
}

// 64 MiB for waves, instruments and echoes; builds for a small memory (the browser page) set
// KU_SAMPLE_POOL_MIB in src/synth/CMakeLists.txt.
#ifndef KU_SAMPLE_POOL_MIB
#define KU_SAMPLE_POOL_MIB 64
#endif
constexpr int64_t samplePoolFloats = int64_t(KU_SAMPLE_POOL_MIB) << 18;
constexpr int mixRunFrames = 1024;  // longest run of frames the mixer adds into its sums at once
constexpr int mixGroupChannels = 4;  // channels whose signals the mixer makes side by side

// The mixer's working memory for one run (see mixer.cpp): a group of channels' signals before
// volume and pan, held in doubles, one signal times the volume, and two pairs of left and right sums.
struct MixScratch {
    alignas(64) double channelSignal[mixGroupChannels][mixRunFrames];
    alignas(64) float channelLevel[mixRunFrames];
    alignas(64) float sumPairs[2][2][mixRunFrames];
};

// Each channel's loudest contribution to a sum, for the tools' level reports: what the channel would
// give alone, before clipping, for the first `framesLeft` frames mixed while it is attached (a
// value that is not finite counts as 4, beyond the clip). Off (and costing nothing) when null.
struct ChannelPeaks {
    double peak[channelSlots];
    int64_t framesLeft;
};

struct Synth {
    SynthState state;
    std::atomic<int32_t> sampleCounter;  // frames mixed since initSynth; written by the mixing thread
    std::atomic<float> audioLevel;       // smoothed peak of the latest buffer, 0..1; written by the mixing thread
    // Per-channel mute for players and tools: a nonzero entry keeps the channel running exactly
    // (voice, echo line, filter, slide) but adds nothing to the two sums; the other channels are
    // summed in their usual order. Untouched by initSynth; written only while the audio is paused
    // or by the thread that mixes.
    uint8_t channelMuted[channelSlots] = {};
    char* songText;                      // the text last given to parseSong (not a file loadSongFile refused)
    char songError[160];                 // why the last parseSong or loadSongFile failed
    NoiseGenerator noise;
    MixScratch scratch;
    ChannelPeaks* channelPeaks = nullptr;  // set by a tool that measures the channels, never by the demo
    int64_t samplePoolUsed;              // floats of samplePool handed out
    float* samplePool = nullptr;         // the demo's fixed pool, or the record's own (see MEMORY)
    int64_t samplePoolSize = 0;          // floats samplePool holds
    bool samplePoolOwned = false;        // the record's own: it grows, and goes with the record
    Synth() = default;
    Synth(const Synth&) = delete;
    Synth& operator=(const Synth&) = delete;
    ~Synth();
};

// What the parser meets that the format accepts without a word, reported to a hook so that tools
// can warn about likely mistakes. `line` counts as an editor does, from 1; 0 is the song as a whole.
enum class SongReportKind {
    linesBeyondLimit,  // the first line past maxSongLines, which is not read
    otherHead,         // a line whose head is none of bpm, i, p and t: ignored; token the head
    headNumber,        // an instrument, pattern or track head; token the head, number what it reads as
    tempo,             // the tempo field; token, number
    instrumentField,   // field `index` (an InstrumentField, fieldAttack .. fieldSmoothing) of instrument `subject`; token, number
    unknownWave,       // the wave field of instrument `subject` names no wave; index the wave kept
    extraFields,       // instrument `subject` has `index` fields, those past instrumentFieldCount unread
    unknownRow,        // a pattern field that is no note or command: an empty row; token
    commandArgument,   // the number after vol or sld (index: cmdVol or cmdSld); token, number
    trackEntry,        // an entry of track `subject` naming a pattern; token, number the pattern
    afterLoop,         // track `subject` has entries after its first loop, which never play
    unplayedTrack,     // track `subject` never plays; index the first track that does not play
    silentSong,        // no track plays at all
    unplayedPattern,   // pattern `subject` is defined but no playing track reaches it
};

struct SongReport {
    SongReportKind kind;
    int line;
    const char* token;  // the field as read, blanks removed; nullptr where there is none
    int32_t number;     // what a number field reads as (atoi's reading)
    bool whole;         // the number field is a number and nothing else
    int32_t subject;    // the instrument, track or pattern number
    int32_t index;      // as the kind says
};

using SongHook = void (*)(void* context, const SongReport& report);

// Where the parser read what it stored: for every track entry and pattern slot (an argument of vol
// or sld included), the field's first byte and its length in bytes, counted in the text as given to
// parseSong (before blanks are removed, blanks inside the field counted). {-1, 0} where the parse
// stored nothing (end markers, slots no line wrote). A later line with the same number writes the
// places of what it stores, as it writes the slots.
struct TextSpan {
    int32_t offset;
    int32_t length;
};
struct SongPlaces {
    TextSpan entries[channelSlots][trackSlots];
    TextSpan slots[patternCount][patternSlots];
};

// What a line of a song is, as the parser reads it.
enum class SongLineKind : uint8_t {
    blank,       // nothing but blanks: not a line to the parser
    comment,     // '#' first after the blanks
    tempo,       // bpm:
    instrument,  // iN:
    pattern,     // pN:
    track,       // tN:
    other,       // another head (or only colons): ignored
    unread,      // past the first maxSongLines lines: not read
};

// What a field of a line means to the parser, for an editor's highlighting and help.
enum class SongWordKind : uint8_t {
    separator,        // a colon or comma the parser cuts at
    comment,          // the whole comment
    head,             // bpm, iN, pN or tN; value the number (0 for bpm, which counts as whole)
    otherHead,        // a head the parser ignores with the rest of its line
    tempo,            // value the tempo; index the frames of a row at it (0: no row plays at it)
    wave,             // value the wave (waveNames' index)
    unknownWave,      // no wave's name: the wave before is kept
    instrumentField,  // index its InstrumentField (fieldAttack ..), value the number
    extraField,       // past an instrument's last field: not read
    note,             // index its place in noteTable, value its pitch
    command,          // index its place in noteTable, value the command (cmdEcho1 .. cmdSld)
    commandArgument,  // the number after vol or sld: index the command, value the number
    emptyRow,         // no note or command: plays as an empty row
    patternEntry,     // value the pattern named (the character before the number is skipped)
    loop,             // the track starts again from its first entry
};

// One field: bytes from .. to (to past the last) in the line as given, blanks inside included.
// `whole`: a number field is a number and nothing else; `fits`: its number fits in 32 bits and in
// the range the parser takes (a head's number, a track entry's pattern), else the parser refuses.
struct SongWord {
    SongWordKind kind;
    int32_t from, to;
    int32_t index;
    int32_t value;
    bool whole;
    bool fits;
};

extern Synth synth;                 // the demo's one record
extern const NoteTable noteTable;  // complete at compile time; never written
extern char embeddedSong[];         // data/song.txt, writable (kusolvanta_song library)

// The wave field's names in a song, by waveform number (waveTables' order).
extern const char* const waveNames[4];

// An instrument line's fields in order: the wave, the five every line has (attack .. modulation)
// and three it may add (sweep .. smoothing). The parser reads them, its reports number them and
// the lint names them by this one table.
enum InstrumentField : int {
    fieldWave,
    fieldAttack,
    fieldDecay,
    fieldSustain,
    fieldRelease,
    fieldModulation,
    fieldSweep,
    fieldPan,
    fieldSmoothing,
    instrumentFieldCount
};
constexpr int instrumentNeededFields = fieldModulation + 1;  // the wave .. modulation
extern const char* const instrumentFieldNames[instrumentFieldCount];

void initSynth(Synth& s, int32_t rate);
void renderInstrument(Synth& s, int32_t attack, int32_t decay, int32_t sustain, int32_t release,
                      int32_t modulation, int32_t sweep, int32_t instrument, int32_t waveform);
void stripBlanks(char* text);
// Frames of a row at tempo `bpm` (the song's bpm line) for output at `rate` Hz: the rule the parser
// applies, for anything that shows a row's length. 0 when no row plays at that tempo (below 3, or a
// row shorter than one frame).
int32_t tempoRowFrames(int32_t rate, int32_t bpm);
// 0, or songRejected with s.songError set. `hook`, when given, hears what the parser meets;
// `places`, when given, is filled with where each entry and slot stands in the text. A parse keeps
// all its state in its own frame and in `s`: two threads may parse into two records at once.
int32_t parseSong(Synth& s, char* text, SongHook hook = nullptr, void* context = nullptr,
                  SongPlaces* places = nullptr);
int32_t loadSongFile(Synth& s, const char* path);  // songUnreadable (nothing else changed), else parseSong's result
// A song file's whole text, NUL-terminated, from malloc (the caller frees it), with its length;
// nullptr with `reason` (the system's, or what is wrong) when it cannot be read or holds no song
// text: not a regular file (a FIFO or a device would block or never end, a folder holds no text),
// more than maxSongBytes, or a NUL byte. Never waits for a writer.
char* readSongFile(const char* path, int64_t* length, char* reason, size_t reasonSize);
// The same for any text file of the demo's formats: `kind` names it in the reasons ("scene" reads
// "not a scene file", "which no scene file comes near"), `maxBytes` bounds it.
char* readTextFile(const char* path, int64_t maxBytes, const char* kind, int64_t* length, char* reason,
                   size_t reasonSize);
int32_t playedChannels(const Synth& s);            // channels 1 .. n-1 are played
// The fields of one line of a song (`length` bytes, no line feed) in `words`, in order, as the
// parser reads them; `linesBefore` counts the lines above that are not blank (the parser reads
// maxSongLines of them). The line's kind is returned. Reads nothing but the line.
SongLineKind describeSongLine(const char* line, int32_t length, int32_t linesBefore, std::vector<SongWord>& words);
void mixFrames(Synth& s, uint8_t* out, int32_t frames);
// For two records of the same song: `to` goes on mixing from where `from` stands (voices, echo
// lines, sequencer positions, frame counter), in its own memory. Writes only what mixing writes,
// so the song's tables in `to` may be read meanwhile; allocates nothing.
void copyMixState(Synth& to, const Synth& from);
// Advances the channels whose bit is set in `channels` by `frames` frames, each channel's state
// (voice, echo line, filter, sequencer position) ending exactly as mixFrames would leave it, and
// the frame counter with them; the other channels are left untouched and nothing is summed,
// written out or measured (channelPeaks). With copyChannelState, a session re-mixes only the channels an edit changed.
void advanceChannels(Synth& s, uint32_t channels, int32_t frames);
// For two records of the same tempo at the same frame: the channels whose bit is set in
// `channels` take `from`'s state (voices, echo lines, sequencer positions); nothing else changes.
void copyChannelState(Synth& to, const Synth& from, uint32_t channels);
// `to` becomes a copy of the record `from`: its song, its pool (the pointers into it moved to
// `to`'s own, which grows to hold it), its mix state and counter, its noise generator and mutes.
// Copies only the part of the pool in use. For a session that plays one parsed version in several records.
void copySong(Synth& to, const Synth& from);
// The same, but `to` reads the wave tables and instruments in `from`'s pool (only its echo lines,
// which mixing writes, are its own): `from` must not change or go while `to` plays. For a session's
// records, which play a parsed version they hold, so that a save does not copy its samples.
void shareSong(Synth& to, const Synth& from);
// What the audio callback does to a record: `len` bytes mixed (a partial frame plays silence), then measured.
void fillAudioBuffer(Synth& s, uint8_t* stream, int len);
void updateAudioLevel(Synth& s, const uint8_t* samples, int count);  // count 16-bit big-endian samples
// The meter's rule alone: the level after a buffer whose largest sample magnitude (0 .. 32768)
// is `largestMagnitude`, from the level before it.
float nextAudioLevel(float level, int32_t largestMagnitude);
// Memory of the record's pool: `count` floats, all 0.0, or nullptr when the pool is spent. A pool
// of the record's own may move to grow: the pointers in the record's state move with it, any
// other pointer into it is stale.
float* allocSamples(Synth& s, int64_t count);
// A pool of the record's own holds no more than what is handed out (a parsed song kept for long).
void fitSamplePool(Synth& s);
// A record of its own pool holds at least `floats` (at most the bound), what it holds kept: called
// between initSynth and parseSong, a song whose need is known from an earlier parse is read
// without the pool doubling on the way (the old and new blocks together take about twice the song).
void reserveSamplePool(Synth& s, int64_t floats);
// The next number of the record's noise generator, as rand() gives it: 0 .. 2^31 - 1.
int32_t nextNoise(NoiseGenerator& g);
void seedNoise(NoiseGenerator& g);

// Rows a pattern plays (vol and sld take two slots each).
int64_t patternRows(const int32_t* slots);
// Rows track `track` plays up to its end, or up to its loop (`loops` then true).
int64_t trackRows(const SynthState& st, int track, bool& loops);
// Rows until every played track has played its last entry; -1 when one ends in a loop.
int64_t songRows(const Synth& s);

// Where a song ends by itself. A song ends when every played track has played its last entry and
// its sound (voices, echo tails, smoothing) has died away below one step of the output, or at the
// latest songTailCapSeconds after that last row; a song with a track ending in `loop` never ends.
constexpr int32_t songTailCapSeconds = 60;
struct SongEnd {
    bool loops;      // a played track ends in loop: no end of its own
    int64_t rows;    // rows until every played track has played its last entry
    int64_t frames;  // frames until the end: the rows, then the sound dying away; -1 when beyond
                     // the frame counter (about 13.5 hours at 44100 Hz)
    bool capped;     // the sound still went on songTailCapSeconds after the rows
};
// Works out the end of the song just parsed into `s` by mixing it silently from its start, then
// puts the record back as parseSong left it. Call it after parseSong and before the first mix:
// false (and nothing done) when a mix has already begun. Not for a real-time thread: it takes as
// long as mixing the song.
bool findSongEnd(Synth& s, SongEnd& end);
// True when no frame mixed from the record's state on can come out as anything but 0: every played
// voice silent and what the echo lines and filters hold too small ever to reach one output step.
bool soundDiedAway(const Synth& s);

// The rule behind findSongEnd, for whoever mixes the song anyway (the renderer as it writes, the
// session): it follows one record of a song that does not loop, all channels heard, run by run,
// and says where the song ends. The record is asked whether its sound died away where the rows end
// and once every echo pass after that, and the tail is cut at the cap; every run must stop at
// those frames (songEndRun), so the end is the same whatever runs the caller mixes in.
struct SongEndWatch {
    int64_t rowsEnd;    // frame where the last row ends
    int64_t cap;        // rowsEnd + songTailCapSeconds: the latest end
    int64_t frame;      // the record's frame: frames mixed from the song's start
    int64_t soundEnd;   // the frame after the last one heard that is not silence; 0 none
    int64_t nextCheck;  // the frame where the record is asked next
    int64_t end;        // -1 until known, then the song's end (frames, as SongEnd::frames)
    bool capped;        // the end is the cap: the sound still went on
};
// Starts watching `s`, which stands at `frame` (0 up to where its rows end; frames before `frame`
// are not heard, so start at 0 unless the rows end there). False when a track loops or the cap lies
// beyond the frame counter: no end to watch for.
bool startSongEndWatch(const Synth& s, int64_t frame, SongEndWatch& w);
// How many of the next `wanted` frames may be mixed before the watch must see the record.
int32_t songEndRun(const SongEndWatch& w, int32_t wanted);
// After `frames` frames (at most songEndRun's) were mixed from `s` into `out` (device bytes):
// true once the end is known (w.end). Frames mixed after that are not heard.
bool watchSongEnd(SongEndWatch& w, const Synth& s, const uint8_t* out, int32_t frames);

// The demo's entry points, on `synth`.
void initSynth(int32_t rate);
int32_t parseSong(char* text);
int32_t loadSongFile(const char* path);
void mixFrames(uint8_t* out, int32_t frames);
void audioCallback(void* userdata, uint8_t* stream, int len);
