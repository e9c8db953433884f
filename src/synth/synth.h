// The music synthesizer's one record, its tables and its entry points, shared by the demo and the tools.
// SPDX-License-Identifier: MIT
//
// THREADS. `synth` is built on the main thread (initSynth, parseSong) while the audio device is
// paused; from the unpausing on it belongs to the audio thread alone. Two values cross threads:
// `sampleCounter` and `audioLevel`, each one aligned 32-bit word with a single writer (the audio
// thread), so relaxed atomic stores and loads suffice: a reader may see a value one buffer old,
// never a torn one.
//
// MEMORY. Wave tables, instrument samples and echo lines come from a fixed pool inside this
// module, are zero when handed out and are kept for the life of the process (initSynth starts the
// pool afresh). The audio callback allocates nothing, locks nothing and calls nothing that blocks.
#pragma once

#include <atomic>
#include <cstdint>

// The audio device the demo opens and every tool imitates: 16-bit stereo frames, most significant
// byte first, left sample first, mixed in buffers of 1024 frames.
constexpr int32_t deviceRate = 44100;
constexpr int deviceBufferFrames = 1024;
constexpr int deviceFrameBytes = 4;
constexpr int deviceBufferBytes = deviceBufferFrames * deviceFrameBytes;

// A wave table holds one cycle at the base pitch, and a note of f Hz steps f / basePitch entries
// of its instrument's sample per frame.
constexpr int32_t basePitch = 262;
constexpr double pi = 3.141592653589793;

// The output stage: each sum is clipped to +-outputClip and scaled by outputScale, truncated, so
// the loudest sample is outputPeakSample and a sum below 1 / outputScale in size comes out as 0.
constexpr double outputClip = 3.0;
constexpr double outputScale = 10922.0;
constexpr int32_t outputPeakSample = int32_t(outputClip * outputScale);

constexpr int channelSlots = 30;   // per-number tables; entry 0 exists and is never played
constexpr int maxPlayedTracks = 28;
constexpr int trackSlots = 100;
constexpr int patternCount = 1000;
constexpr int patternSlots = 100;
constexpr int noteTableSize = 78;
constexpr int maxSongLines = 1000;  // lines of a song text that are read, comments included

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
// then echo1, echo0, stop, vol, sld and the terminating "0". Only octave 6 is stored; initSynth
// halves it down to octave 1.
struct NoteTable {
    const char* names[noteTableSize];
    int32_t values[noteTableSize];
};

extern SynthState synth;
extern NoteTable noteTable;
extern std::atomic<int32_t> sampleCounter;  // frames mixed since the audio started
extern std::atomic<float> audioLevel;       // smoothed peak of the latest buffer, 0..1
extern char* songText;                      // the text last given to parseSong (not a file loadSongFile refused)
extern char songError[160];                 // why the last parseSong or loadSongFile failed
extern char embeddedSong[];                 // data/song.txt, writable (kusolvanta_song library)

// Per-channel mute for players and tools: a nonzero entry keeps the channel running exactly (voice,
// echo line, filter, slide) but adds nothing to the two sums; the other channels are summed in
// their usual order. All 0 at start and untouched by initSynth. Written only while the audio is
// paused or by the thread that calls mixFrames.
extern uint8_t channelMuted[channelSlots];

// The wave field's names in a song, by waveform number (waveTables' order).
extern const char* const waveNames[4];

void initSynth(int32_t rate);
void renderInstrument(int32_t attack, int32_t decay, int32_t sustain, int32_t release,
                      int32_t modulation, int32_t sweep, int32_t instrument, int32_t waveform);
void stripBlanks(char* text);
int32_t parseSong(char* text);          // 0, or songRejected
int32_t loadSongFile(const char* path); // songUnreadable (nothing else changed), else parseSong's result
int32_t playedChannels();               // channels 1 .. n-1 are played
void mixFrames(uint8_t* out, int32_t frames);
void audioCallback(void* userdata, uint8_t* stream, int len);
void updateAudioLevel(const uint8_t* samples, int count);  // count 16-bit big-endian samples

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
// Works out the end of the song just parsed by mixing it silently from its start, then puts the
// record back as parseSong left it. Call it after parseSong and before the first mix: false (and
// nothing done) when a mix has already begun. Not for the audio thread: it takes as long as
// mixing the song.
bool findSongEnd(SongEnd& end);

// Memory of the synthesizer's fixed pool: `count` floats, all 0.0, or nullptr when the pool is spent.
float* allocSamples(int64_t count);
// 64 MiB for waves, instruments and echoes; builds for a small memory (the browser page) set
// KU_SAMPLE_POOL_MIB in src/synth/CMakeLists.txt.
#ifndef KU_SAMPLE_POOL_MIB
#define KU_SAMPLE_POOL_MIB 64
#endif
constexpr int64_t samplePoolFloats = int64_t(KU_SAMPLE_POOL_MIB) << 18;
