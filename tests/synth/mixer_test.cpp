// The sequencer and mixer: row timing, commands, echo, filter, pan and the output stage.
// SPDX-License-Identifier: MIT
#include "fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <atomic>
#include <thread>

namespace {

// One channel with a hand-made instrument of constant value `level`, `length` samples long,
// playing pattern 1 from row 0; pan and everything else as given afterwards by the test.
void startConstantVoice(const std::string& pattern, float level, int length)
{
    ASSERT_EQ(startSong("bpm:125\ni1:saha,2,5,1,400,0\n" + pattern + "\nt1:p1\n"), 0) << synth.songError;
    static std::vector<float> samples;
    samples.assign(size_t(length), level);
    synth.state.instrumentSamples[1] = samples.data();
    synth.state.instrumentLengths[1] = length;
    synth.state.chanPan[1] = 1.0f;  // everything in the left sample
}

// Songs that exercise every path of the mixer: commands, slide, filter, pan, finished tracks.
const char* const commandSong =
    "bpm:130\n"
    "i1:sini,2,16,1,4000,0,-60\n"
    "i2:saha,2,6,1,2000,0,0,100,50\n"
    "i3:kohina,2,10,1,5100,0,25,0\n"
    "i4:kantti,2,4,1,3000,500000,-5,30,95\n"
    "i5:saha,2,4,1,40,0,0\n"
    "p1:c3,00,vol,40,c4,sld,-3,c4,stop,00,a4,00,vol,100,sld,0,d4\n"
    "p2:echo1,c5,00,00,e5,echo0,g5,00,echo1,C6,stop,00,00,00\n"
    "p3:a6,b6,c1,c2\n"
    "p4:echo1,sld,200,c2,00,00,00,sld,-200,A3,00\n"
    "t1:p1,p1,loop\n"
    "t2:p2,p3\n"
    "t3:p3,p2,p3,loop,p1\n"
    "t4:p4,p2,loop\n"
    "t5:p3,p4,p3,loop\n";

// Nine channels, smoothing on 1 to 4, 6 and 9: every channel of a first group of four filtered, one
// of the next four, and one alone; with echoes, slides and stops.
const char* const filterGroupSong =
    "bpm:200\n"
    "i1:sini,2,16,1,4000,0,0,30,90\n"
    "i2:saha,2,6,1,3000,0,0,80,99\n"
    "i3:kantti,2,4,1,3000,0,0,50,60\n"
    "i4:kohina,2,5,1,6000,0,0,20,50\n"
    "i5:sini,2,7,1,9000,2,0,70\n"
    "i6:saha,2,4,1,2000,0,-3,40,97\n"
    "i7:kantti,2,10,1,5000,0,0,60\n"
    "i8:sini,2,5,1,12000,0,0,50\n"
    "i9:saha,2,6,1,3000,0,0,45,95\n"
    "p1:echo1,c4,00,e4,00,g4,00,stop\n"
    "p2:echo1,vol,50,a3,00,c4,sld,-2,e4,00,echo0,stop\n"
    "p3:00,d5,00,00,stop,00\n"
    "t1:p1,p2,loop\nt2:p2,p1,loop\nt3:p3,p1\nt4:p1,p3,loop\nt5:p2,p2\nt6:p3,p2,loop\nt7:p1\nt8:p2,p3,loop\n"
    "t9:p3,p1,p2,loop\n";

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Sets the mute mask for a test's scope and clears it again, so that no later test inherits it.
struct MuteScope {
    explicit MuteScope(std::initializer_list<int> channels)
    {
        std::memset(synth.channelMuted, 0, sizeof synth.channelMuted);
        for (int j : channels)
            synth.channelMuted[j] = 1;
    }
    ~MuteScope() { std::memset(synth.channelMuted, 0, sizeof synth.channelMuted); }
};

TEST(Mixer, MatchesTheReferenceMixer)
{
    const struct {
        std::string song;
        int frames;
        std::initializer_list<int> muted;
    } cases[] = {
        {commandSong, 44100 * 6, {}},
        {embeddedSongText(), 44100 * 20, {}},
        {commandSong, 44100 * 6, {1, 4}},
        {embeddedSongText(), 44100 * 8, {2, 3, 10}},
        {filterGroupSong, 44100 * 6, {}},
        {filterGroupSong, 44100 * 6, {2, 6}},
        // Echo lines and filters ringing down through the subnormal singles from about 25 s on.
        {readFile(KU_SOURCE_DIR "/tests/synth/golden/decay.txt"), 44100 * 32, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "muted channels: " << c.muted.size());
        const MuteScope mute(c.muted);
        ASSERT_EQ(startSong(c.song), 0) << synth.songError;
        std::vector<uint8_t> expected(size_t(c.frames) * 4);
        referenceMixFrames(expected.data(), c.frames);
        static SynthState reference;
        reference = synth.state;
        std::vector<std::vector<float>> referenceEchoes;
        for (int j = 1; j < playedChannels(synth); j++)
            referenceEchoes.emplace_back(synth.state.echoBuffers[j], synth.state.echoBuffers[j] + synth.state.echoLength);

        ASSERT_EQ(startSong(c.song), 0) << synth.songError;
        std::vector<uint8_t> actual(expected.size());
        // Uneven calls, so that rows and runs begin anywhere inside a call.
        const int sizes[] = {1024, 1, 777, 3000, 5292, 64};
        int done = 0;
        for (int i = 0; done < c.frames; i++) {
            const int n = std::min(sizes[i % 6], c.frames - done);
            mixFrames(actual.data() + 4 * done, n);
            done += n;
        }
        EXPECT_EQ(synth.sampleCounter.load(), c.frames);
        ASSERT_EQ(std::memcmp(expected.data(), actual.data(), expected.size()), 0) << "streams differ";
        EXPECT_EQ(std::memcmp(reference.chanPos, synth.state.chanPos, sizeof synth.state.chanPos), 0);
        EXPECT_EQ(std::memcmp(reference.filterState, synth.state.filterState, sizeof synth.state.filterState), 0);
        EXPECT_EQ(std::memcmp(reference.trackPos, synth.state.trackPos, sizeof synth.state.trackPos), 0);
        for (int j = 1; j < playedChannels(synth); j++)
            EXPECT_EQ(referenceEchoes[size_t(j - 1)], std::vector<float>(synth.state.echoBuffers[j], synth.state.echoBuffers[j] + synth.state.echoLength)) << j;
    }
}

TEST(Mixer, RowsStartAtTheirExactFrame)
{
    // Row 1 of 5292 frames begins at frame 172 of the sixth 1024-frame buffer.
    startConstantVoice("p1:00,c3", 0.5f, 100000);
    const std::vector<uint8_t> out = renderBuffers(6);
    EXPECT_EQ(sampleAt(out, 5291, 0), 0);
    EXPECT_EQ(sampleAt(out, 5292, 0), 5461);
    EXPECT_EQ(sampleAt(out, 5292, 1), 0);
    EXPECT_EQ(synth.state.patternPos[1], 1);

    // Row 0's events act before frame 0 is mixed.
    startConstantVoice("p1:c3", 0.5f, 100000);
    EXPECT_EQ(sampleAt(renderBuffers(1), 0, 0), 5461);
}

TEST(Mixer, OutputStageClipsAndTruncates)
{
    const struct {
        float sum;
        int16_t sample;
    } cases[] = {
        {3.5f, 32766}, {-3.5f, -32766}, {3.0f, 32766}, {1.0f, 10922}, {0.5f, 5461}, {0.00005f, 0},
        {-0.0001f, -1}, {std::numeric_limits<float>::quiet_NaN(), -32766},
        {std::numeric_limits<float>::infinity(), 32766}, {-std::numeric_limits<float>::quiet_NaN(), -32766},
        {-std::numeric_limits<float>::infinity(), -32766}, {-3.0f, -32766}, {2.9999998f, 32765},
    };
    for (const auto& c : cases) {
        startConstantVoice("p1:c3", c.sum, 1000);
        const std::vector<uint8_t> out = renderBuffers(1);
        EXPECT_EQ(sampleAt(out, 0, 0), c.sample) << c.sum;
    }
}

TEST(Mixer, PanSplitsBetweenTheTwoSamples)
{
    const struct {
        float pan;
        int16_t left, right;
    } cases[] = {{1.0f, 10922, 0}, {0.0f, 0, 10922}, {0.5f, 5461, 5461}, {0.4f, 4368, 6553}};
    for (const auto& c : cases) {
        startConstantVoice("p1:c3", 1.0f, 1000);
        synth.state.chanPan[1] = c.pan;
        const std::vector<uint8_t> out = renderBuffers(1);
        EXPECT_EQ(sampleAt(out, 0, 0), c.left) << c.pan;
        EXPECT_EQ(sampleAt(out, 0, 1), c.right) << c.pan;
    }
}

TEST(Mixer, Commands)
{
    // vol, then a note: row 0 sets the volume, row 1 plays, row 2 moves on (to the loop).
    startConstantVoice("p1:vol,50,c3", 1.0f, 100000);
    std::vector<uint8_t> out = renderBuffers(6);
    EXPECT_EQ(synth.state.chanVolume[1], 0.5f);
    EXPECT_EQ(sampleAt(out, 5291, 0), 0);
    EXPECT_EQ(sampleAt(out, 5292, 0), 5461);

    // stop silences the voice from its row on.
    startConstantVoice("p1:c3,stop", 1.0f, 100000);
    out = renderBuffers(6);
    EXPECT_EQ(sampleAt(out, 5291, 0), 10922);
    EXPECT_EQ(sampleAt(out, 5292, 0), 0);

    // sld -3: the step falls by 0.00003 per sounding frame until the position runs back below 0.
    startConstantVoice("p1:sld,-3,c4", 1.0f, 100000);
    EXPECT_EQ(synth.state.chanSlide[1], 0.0f);
    renderBuffers(6);
    EXPECT_EQ(synth.state.chanSlide[1], float(-3 * 0.00001));
    EXPECT_GE(synth.state.chanPos[1], 0.0f);
    renderBuffers(80);
    EXPECT_LT(synth.state.chanStep[1], 0.0f);
    EXPECT_EQ(synth.state.chanPos[1], -1.0f);

    // A note whose first step reaches past the sample sounds for exactly one frame.
    startConstantVoice("p1:b6", 1.0f, 3);
    out = renderBuffers(1);
    EXPECT_EQ(sampleAt(out, 0, 0), 10922);
    EXPECT_EQ(sampleAt(out, 1, 0), 0);
}

TEST(Mixer, TracksFinishOrLoop)
{
    ASSERT_EQ(startSong("bpm:125\ni1:saha,2,5,1,400,0\ni2:saha,2,5,1,400,0\n"
                        "p1:c3,00\np2:d3\nt1:p1,p2\nt2:p2,p1,loop\n"),
              0)
        << synth.songError;
    renderBuffers(4 * 5292 / 1024 + 1);  // rows 0 to 4
    EXPECT_EQ(synth.state.trackPos[1], -2);    // finished at row 3
    EXPECT_EQ(synth.state.patternPos[1], 0);
    EXPECT_EQ(synth.state.trackPos[2], 1);     // p2, p1 (2 rows), the loop to p2 at row 3, p1 at row 4
    EXPECT_EQ(synth.state.patternPos[2], 0);

    // No track at all: silence, and the counter still advances.
    initSynth(44100);
    const std::vector<uint8_t> out = renderBuffers(2);
    EXPECT_EQ(synth.sampleCounter.load(), 2048);
    for (uint8_t b : out)
        ASSERT_EQ(b, 0);
}

TEST(Mixer, EchoReturnsAndFeedsBack)
{
    // A one-frame blip into the echo line comes back after echoLength - 1 frames, then dies
    // away by 0.6 a pass once the voice is silent.
    startConstantVoice("p1:echo1,b6", 1.0f, 1);  // b6 steps past the one sample at once
    const int L = synth.state.echoLength;
    std::vector<uint8_t> out = renderBuffers((5292 + 3 * L) / 1024 + 1);
    const int blip = 5292;
    EXPECT_EQ(sampleAt(out, blip, 0), 10922);
    const float first = float(1.0f * 0.2);
    EXPECT_EQ(sampleAt(out, blip + L - 1, 0), int16_t(double(first) * 10922.0));
    const float second = float(first * 0.6);
    EXPECT_EQ(sampleAt(out, blip + 2 * (L - 1), 0), int16_t(double(second) * 10922.0));
    EXPECT_EQ(sampleAt(out, blip + L - 2, 0), 0);

    // Without the send nothing enters the line.
    startConstantVoice("p1:00,b6", 1.0f, 1);
    out = renderBuffers((5292 + L) / 1024 + 1);
    EXPECT_EQ(sampleAt(out, blip + L - 1, 0), 0);

    // While the send is on and the voice sounds, the return is fed back at 0.2 with the voice.
    startConstantVoice("p1:echo1,c3", 1.0f, 100000);
    out = renderBuffers((5292 + L) / 1024 + 1);
    EXPECT_EQ(sampleAt(out, blip + L - 1, 0), int16_t(double(1.0f + float(1.0f * 0.2)) * 10922.0));
}

TEST(Mixer, SmoothingFilter)
{
    // k = 0.5 on a constant 1.0: 0.5, 0.75, 0.875, ... (the filter starts from 0).
    startConstantVoice("p1:c3", 1.0f, 100000);
    synth.state.filterCoef[1] = 0.5f;
    const std::vector<uint8_t> out = renderBuffers(1);
    EXPECT_EQ(sampleAt(out, 0, 0), 5461);
    EXPECT_EQ(sampleAt(out, 1, 0), 8191);
    EXPECT_EQ(sampleAt(out, 2, 0), 9556);
    EXPECT_EQ(synth.state.filterState[1], 1.0f);  // converged
}

TEST(Mixer, NothingHappensForEmptyCalls)
{
    startConstantVoice("p1:c3", 1.0f, 100);
    uint8_t guard[4] = {7, 7, 7, 7};
    mixFrames(guard, 0);
    mixFrames(guard, -5);
    EXPECT_EQ(synth.sampleCounter.load(), 0);
    EXPECT_EQ(guard[0], 7);
    EXPECT_EQ(synth.state.trackPos[1], -1);
}

TEST(Mixer, CounterWrapsToZeroInsteadOfOverflowing)
{
    // After about 13.5 hours the frame counter would pass 2^31 - 1; it starts again from 0
    // (a row tick), and every echo slot stays inside its line.
    startConstantVoice("p1:c3,d3", 0.5f, 100000);
    synth.sampleCounter.store(2147483647 - 100);
    const std::vector<uint8_t> out = renderBuffers(1);
    EXPECT_EQ(synth.sampleCounter.load(), 1024 - 101);
    EXPECT_EQ(synth.state.patternPos[1], 0);  // the tick at 0 started the track
    EXPECT_EQ(sampleAt(out, 100, 0), 0);
    EXPECT_EQ(sampleAt(out, 101, 0), 5461);
}

TEST(Mixer, MutedChannelsRunOnUnheard)
{
    // Channel 2 sounds, echoes and is filtered; muted, the stream is channel 1's alone, bit for
    // bit the song without track 2, while channel 2's state moves exactly as when it is heard.
    const std::string instruments = "bpm:130\ni1:saha,2,6,1,2000,0,0,100,50\ni2:sini,2,16,1,4000,0,-60\n"
                                    "p1:c3,00,a4,sld,-3,c4\np2:echo1,e5,00,g5,stop\n";
    const int buffers = 60;
    ASSERT_EQ(startSong(instruments + "t1:p1,loop\n"), 0) << synth.songError;
    const std::vector<uint8_t> alone = renderBuffers(buffers);

    const std::string both = instruments + "t1:p1,loop\nt2:p2,loop\n";
    ASSERT_EQ(startSong(both), 0) << synth.songError;
    synth.state.filterCoef[2] = 0.75f;
    const std::vector<uint8_t> heard = renderBuffers(buffers);
    static SynthState heardState;
    heardState = synth.state;
    const std::vector<float> heardEcho(synth.state.echoBuffers[2], synth.state.echoBuffers[2] + synth.state.echoLength);
    ASSERT_NE(heard, alone);

    const MuteScope mute({2});
    ASSERT_EQ(startSong(both), 0) << synth.songError;
    synth.state.filterCoef[2] = 0.75f;
    EXPECT_EQ(renderBuffers(buffers), alone);
    EXPECT_EQ(synth.state.chanPos[2], heardState.chanPos[2]);
    EXPECT_EQ(synth.state.chanStep[2], heardState.chanStep[2]);
    EXPECT_EQ(synth.state.filterState[2], heardState.filterState[2]);
    EXPECT_EQ(heardEcho, std::vector<float>(synth.state.echoBuffers[2], synth.state.echoBuffers[2] + synth.state.echoLength));

    // Every channel muted: silence, and the song still moves on.
    const MuteScope all({1, 2});
    ASSERT_EQ(startSong(both), 0) << synth.songError;
    for (uint8_t b : renderBuffers(buffers))
        ASSERT_EQ(b, 0);
    EXPECT_EQ(synth.state.trackPos[1], heardState.trackPos[1]);
    EXPECT_EQ(synth.state.patternPos[2], heardState.patternPos[2]);
}

TEST(Mixer, MatchesTheDefinitionOnTheFuzzCorpus)
{
    // Songs at the edges of the format: steep sweeps, unstable filters, extreme arguments. One
    // second each, in uneven calls; the streams must be equal byte for byte.
    int songs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(KU_SOURCE_DIR "/tests/fuzz/corpus")) {
        const std::string text = readFile(entry.path().string());
        if (startSong(text) != 0)
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        const int frames = 44100;
        std::vector<uint8_t> expected(size_t(frames) * 4), actual(expected.size());
        referenceMixFrames(expected.data(), frames);
        ASSERT_EQ(startSong(text), 0);
        for (int done = 0, n = 700; done < frames; done += n, n = n == 700 ? 3001 : 700)
            mixFrames(actual.data() + 4 * done, std::min(n, frames - done));
        ASSERT_EQ(expected, actual);
        songs++;
    }
    EXPECT_GT(songs, 100);
}

TEST(Mixer, SumsRoundOnceWhereTwoRoundingsWouldNot)
{
    // Channel 2 adds pan*v = 2^-26 (1 - 2^-30) to channel 1's 0.5 - 2^-25 on the left: just
    // below the midpoint to 0.5, so the single fused sum stays 0.5 - 2^-25 (5460 out), while a sum
    // rounded to double first lands on the midpoint and then on 0.5 (5461). Channel 1's first
    // frames are tiny, so the run takes the subnormal-safe route.
    ASSERT_EQ(startSong("bpm:125\ni1:saha,2,5,1,400,0\ni2:saha,2,5,1,400,0\np1:c3\nt1:p1\nt2:p1\n"), 0)
        << synth.songError;
    static std::vector<float> first, second;
    first.assign(1000, 0.5f - 0x1p-25f);
    first[0] = 0x1p-140f;
    second.assign(1000, 0x1p-26f * (1.0f - 0x1p-15f));
    synth.state.instrumentSamples[1] = first.data();
    synth.state.instrumentSamples[2] = second.data();
    synth.state.instrumentLengths[1] = synth.state.instrumentLengths[2] = 1000;
    synth.state.chanPan[1] = 1.0f;
    synth.state.chanPan[2] = 1.0f + 0x1p-15f;
    static SynthState start;
    start = synth.state;

    std::vector<uint8_t> expected(4096);
    referenceMixFrames(expected.data(), 1024);
    synth.state = start;
    synth.sampleCounter.store(0);
    const std::vector<uint8_t> out = renderBuffers(1);
    EXPECT_EQ(sampleAt(expected, 10, 0), 5460);
    EXPECT_EQ(out, expected);
}

namespace {

// A record of its own with `text` parsed; the text is kept with it.
struct OwnRecord {
    std::unique_ptr<Synth> synth{new Synth};
    std::vector<char> text;

    explicit OwnRecord(const std::string& song) : text(song.begin(), song.end())
    {
        text.push_back('\0');
        initSynth(*synth, 44100);
        EXPECT_EQ(parseSong(*synth, text.data()), 0) << synth->songError;
    }

    std::vector<uint8_t> buffers(int count)
    {
        std::vector<uint8_t> out(size_t(count) * 4096);
        for (int b = 0; b < count; b++)
            fillAudioBuffer(*synth, out.data() + size_t(b) * 4096, 4096);
        return out;
    }
};

const std::string otherSong = "bpm:100\ni1:kohina,2,5,1,4000,0,0,30,50\ni2:sini,9,9,900,900,3\n"
                              "p1:c3,echo1,e3,vol,60,g3,stop\np2:a2,sld,-40,00,C4\nt1:p1,loop\nt2:p2,loop\n";

}  // namespace

TEST(Records, APoolOfItsOwnIsTheSizeOfItsSong)
{
    // Grown while parsing (moving the tables each time), then fitted and copied: the sound stays
    // the demo record's, whose pool never moves.
    OwnRecord own(embeddedSongText());
    const int64_t used = own.synth->samplePoolUsed;
    EXPECT_LT(own.synth->samplePoolSize, 2 * used);
    EXPECT_LT(used, samplePoolFloats / 8);
    fitSamplePool(*own.synth);
    EXPECT_EQ(own.synth->samplePoolSize, used);
    std::unique_ptr<Synth> copy{new Synth};
    copySong(*copy, *own.synth);
    EXPECT_EQ(copy->samplePoolSize, used);
    ASSERT_EQ(startSong(embeddedSongText()), 0);
    const std::vector<uint8_t> demo = renderBuffers(30);
    EXPECT_EQ(own.buffers(30), demo);
    std::vector<uint8_t> copied(30 * 4096);
    for (int b = 0; b < 30; b++)
        fillAudioBuffer(*copy, copied.data() + b * 4096, 4096);
    EXPECT_EQ(copied, demo);
}

TEST(Records, TwoRecordsMixAsEachWouldAlone)
{
    const int buffers = 40;
    const std::vector<uint8_t> embeddedAlone = OwnRecord(embeddedSongText()).buffers(buffers);
    const std::vector<uint8_t> otherAlone = OwnRecord(otherSong).buffers(buffers);
    ASSERT_EQ(startSong(embeddedSongText()), 0);
    EXPECT_EQ(renderBuffers(buffers), embeddedAlone);  // the demo's record sounds the same

    // Built and mixed in turns on one thread, then each built and mixed on a thread of its own.
    OwnRecord first(embeddedSongText()), second(otherSong);
    std::vector<uint8_t> a, b;
    for (int n = 0; n < buffers; n++) {
        const std::vector<uint8_t> x = first.buffers(1), y = second.buffers(1);
        a.insert(a.end(), x.begin(), x.end());
        b.insert(b.end(), y.begin(), y.end());
    }
    EXPECT_EQ(a, embeddedAlone);
    EXPECT_EQ(b, otherAlone);
    // Both threads start together, so that the parsing and the instruments overlap too.
    std::atomic<int> ready{0};
    auto parseAndMix = [&](const std::string& song, std::vector<uint8_t>& out) {
        ready++;
        while (ready.load() < 2) {
        }
        OwnRecord own(song);
        out = own.buffers(buffers);
    };
    std::thread other([&] { parseAndMix(otherSong, b); });
    parseAndMix(embeddedSongText(), a);
    other.join();
    EXPECT_EQ(a, embeddedAlone);
    EXPECT_EQ(b, otherAlone);
    EXPECT_EQ(first.synth->sampleCounter.load(), buffers * 1024);
    EXPECT_NE(first.synth->audioLevel.load(), second.synth->audioLevel.load());
}

TEST(Records, CopyMixStateGoesOnWhereTheOtherStands)
{
    // A record taken to row 40, then one at row 12 of the same song given its mixing state: from
    // there both sound as the whole song does.
    OwnRecord whole(embeddedSongText()), ahead(embeddedSongText()), behind(embeddedSongText());
    const std::vector<uint8_t> stream = whole.buffers(260);
    const int32_t row40 = 40 * ahead.synth->state.rowLength;
    std::vector<uint8_t> scratch(size_t(row40) * 4);
    mixFrames(*ahead.synth, scratch.data(), row40);
    mixFrames(*behind.synth, scratch.data(), 12 * behind.synth->state.rowLength);
    copyMixState(*behind.synth, *ahead.synth);
    EXPECT_EQ(behind.synth->sampleCounter.load(), row40);
    std::vector<uint8_t> fromAhead(4096 * 20), fromBehind(4096 * 20);
    mixFrames(*ahead.synth, fromAhead.data(), 1024 * 20);
    mixFrames(*behind.synth, fromBehind.data(), 1024 * 20);
    const std::vector<uint8_t> expected(stream.begin() + size_t(row40) * 4, stream.begin() + size_t(row40) * 4 + 4096 * 20);
    EXPECT_EQ(fromAhead, expected);
    EXPECT_EQ(fromBehind, expected);
}

TEST(Records, ChannelsAdvancedAloneJoinTheWholeMix)
{
    // Channels 1, 3 and 5 of the command song advanced alone, in calls that cut rows anywhere,
    // then the others taken from a record that mixed everything: from there the record sounds as
    // the whole song does. Until then the others have not moved.
    OwnRecord whole(commandSong), part(commandSong), fresh(commandSong);
    const uint32_t alone = 1u << 1 | 1u << 3 | 1u << 5;
    const int32_t frames = 37 * whole.synth->state.rowLength + 611;
    std::vector<uint8_t> scratch(size_t(frames) * 4);
    mixFrames(*whole.synth, scratch.data(), frames);
    for (int32_t done = 0, n = 777; done < frames; done += n, n = n * 5 % 3001 + 1)
        advanceChannels(*part.synth, alone, std::min(n, frames - done));
    EXPECT_EQ(part.synth->sampleCounter.load(), frames);
    const SynthState &w = whole.synth->state, &p = part.synth->state, &f = fresh.synth->state;
    const size_t echoBytes = sizeof(float) * size_t(w.echoLength);
    for (int j = 1; j < 6; j++) {
        const SynthState& expected = alone >> j & 1 ? w : f;
        SCOPED_TRACE(j);
        EXPECT_EQ(std::memcmp(&p.chanPos[j], &expected.chanPos[j], sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(&p.chanStep[j], &expected.chanStep[j], sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(&p.filterState[j], &expected.filterState[j], sizeof(float)), 0);
        EXPECT_EQ(p.chanVolume[j], expected.chanVolume[j]);
        EXPECT_EQ(p.chanSlide[j], expected.chanSlide[j]);
        EXPECT_EQ(p.trackPos[j], expected.trackPos[j]);
        EXPECT_EQ(p.patternPos[j], expected.patternPos[j]);
        EXPECT_EQ(p.echoOn[j], expected.echoOn[j]);
        EXPECT_EQ(std::memcmp(p.echoBuffers[j], expected.echoBuffers[j], echoBytes), 0);
    }
    copyChannelState(*part.synth, *whole.synth, ~alone);
    std::vector<uint8_t> fromWhole(4096 * 30), fromPart(4096 * 30);
    mixFrames(*whole.synth, fromWhole.data(), 1024 * 30);
    mixFrames(*part.synth, fromPart.data(), 1024 * 30);
    EXPECT_EQ(fromPart, fromWhole);
    EXPECT_NE(fromWhole, std::vector<uint8_t>(fromWhole.size(), 0));
}
