// Wave tables, note values and the channels' start state after initSynth.
// SPDX-License-Identifier: MIT
#include "fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

// A linear search by exact name. An unknown name records a failure and returns 0, so the test goes
// on.
static int noteValue(const char* name)
{
    for (int i = 0; i < noteTableSize; i++)
        if (std::strcmp(noteTable.names[i], name) == 0)
            return noteTable.values[i];
    ADD_FAILURE() << "no note " << name;
    return 0;
}

TEST(Tables, WaveTablesAt44100)
{
    initSynth(44100);
    // The table is 168 entries long at this rate, so 84 is the midpoint, 42 a quarter and 126
    // three quarters.
    ASSERT_EQ(synth.state.waveLength, 168);
    ASSERT_EQ(synth.state.sampleRate, 44100);
    const float* square = synth.state.waveTables[0];
    const float* sine = synth.state.waveTables[1];
    const float* saw = synth.state.waveTables[2];
    // The square is -1 for the first half and 1 for the second.
    EXPECT_EQ(square[0], -1.0f);
    EXPECT_EQ(square[83], -1.0f);
    EXPECT_EQ(square[84], 1.0f);
    EXPECT_EQ(square[167], 1.0f);
    EXPECT_EQ(sine[0], 0.0f);
    EXPECT_EQ(sine[42], 1.0f);
    EXPECT_EQ(sine[126], -1.0f);
    // The saw rises by 1/84 per entry, from 0 up to 83/84 ≈ 0.98809522 at 83. It drops to -1 at 84
    // and climbs back to -1/84 ≈ -0.01190476 at 167.
    EXPECT_EQ(saw[0], 0.0f);
    EXPECT_NEAR(saw[83], 0.98809522f, 1e-7);
    EXPECT_EQ(saw[84], -1.0f);
    EXPECT_NEAR(saw[167], -0.01190476f, 1e-7);
}

TEST(Tables, NoiseFollowsGlibcsRand)
{
    // The first numbers of glibc's rand() without srand (or after srand(1)).
    NoiseGenerator generator;
    // The seeded generator must give glibc's first rand() values in order.
    seedNoise(generator);
    for (int32_t expected : {1804289383, 846930886, 1681692777, 1714636915, 1957747793, 424238335, 719885386,
                             1649760492, 596516649, 1189641421})
        ASSERT_EQ(nextNoise(generator), expected);

    initSynth(44100);
    // The generator is reseeded so it repeats the sequence initSynth used for the noise table.
    seedNoise(generator);
    const float* noise = synth.state.waveTables[3];
    // Entry i is the generator's i-th value modulo 2000, less 1000, in thousandths.
    for (int i = 0; i < 44100; i++) {
        // Multiplying by 1000 and rounding brings back the whole thousandths m that the entry was
        // made from.
        ASSERT_EQ(std::lround(noise[i] * 1000.0), nextNoise(generator) % 2000 - 1000) << i;
        ASSERT_GE(noise[i], -1.0f);
        ASSERT_LT(noise[i], 1.0f);
    }
    // Each is the single-precision product with 0.001f, which is not always the float nearest to
    // m / 1000 (0x1.883126p-2 for 383, 0x1.d2f1aap-4 for 114).
    const struct { long thousandths; float value; } products[] = {
        {383, 0x1.883128p-2f}, {-114, -0x1.d2f1acp-4f}, {-1000, -1.0f}, {999, 0x1.ff7cfp-1f},
    };
    // For each listed value, the first entry with those thousandths is found and then compared bit
    // for bit with the expected product.
    for (const auto& p : products) {
        int i = 0;
        while (i < 44100 && std::lround(noise[i] * 1000.0) != p.thousandths)
            i++;
        ASSERT_LT(i, 44100) << "no entry of " << p.thousandths << " thousandths";
        EXPECT_EQ(noise[i], p.value) << p.thousandths << " thousandths at entry " << i;
    }
}

TEST(Tables, NoteValuesAreHalvedDownFromOctaveSix)
{
    initSynth(44100);
    const struct { const char* name; int hz; } cases[] = {
        {"a4", 440}, {"c1", 32}, {"A1", 58}, {"A6", 1864}, {"c5", 523}, {"b6", 1976}, {"C3", 138}, {"d3", 146},
    };
    for (const auto& c : cases)
        EXPECT_EQ(noteValue(c.name), c.hz) << c.name;
    const struct { const char* name; int value; } commands[] = {
        {"echo1", -4}, {"echo0", -5}, {"stop", -6}, {"vol", -7}, {"sld", -8},
    };
    for (const auto& c : commands)
        EXPECT_EQ(noteValue(c.name), c.value) << c.name;
    EXPECT_STREQ(noteTable.names[77], "0");
}

TEST(Tables, ChannelsStartSilentAndUnplayed)
{
    initSynth(44100);
    EXPECT_EQ(synth.sampleCounter.load(), 0);
    for (int n = 0; n < channelSlots; n++) {
        EXPECT_EQ(synth.state.tracks[n][0], -2);
        EXPECT_EQ(synth.state.chanPos[n], -1.0f);
        EXPECT_EQ(synth.state.trackPos[n], -1);
        EXPECT_EQ(synth.state.patternPos[n], 0);
        EXPECT_EQ(synth.state.chanVolume[n], 1.0f);
        // Even channels start panned to 0.6 and odd ones to 0.4.
        EXPECT_EQ(synth.state.chanPan[n], n % 2 ? 0.4f : 0.6f);
        EXPECT_EQ(synth.state.filterCoef[n], 0.0f);
    }
    EXPECT_EQ(playedChannels(synth), 1);  // no channel at all
}

TEST(Tables, SmallestRateGivesOneEntryCycles)
{
    initSynth(262);
    // At rate 262 the table is a single entry.
    ASSERT_EQ(synth.state.waveLength, 1);
    EXPECT_EQ(synth.state.waveTables[0][0], 1.0f);
    EXPECT_EQ(synth.state.waveTables[1][0], 0.0f);
    EXPECT_EQ(synth.state.waveTables[2][0], 0.0f);
}
