// Two songs parsed on two threads at once, each record against a parse of its song alone; the places of fields.
// SPDX-License-Identifier: MIT
#include "synth.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Another tempo, other waves, commands with arguments and a loop, so that a record holding a part
// of the other song differs from its own parse.
const char* const otherSong =
    "bpm:97\n"
    "i1:kohina,3,9,2,700,1,4,30,20\n"
    "i2:kantti,1,4,0,900,7,-2\n"
    "p1:a4,vol,40,00,sld,-3,C5\n"
    "p2:echo1,g2,stop,echo0\n"
    "t1:p1,p2,p1,loop\n"
    "t2:p2,p2\n";

struct Parsed {
    std::unique_ptr<Synth> synth{new Synth};
    std::unique_ptr<SongPlaces> places{new SongPlaces};
    std::vector<char> text;
    int32_t status = 0;
};

void parse(Parsed& p, const std::string& song)
{
    initSynth(*p.synth, deviceRate);
    p.text.assign(song.begin(), song.end());
    p.text.push_back('\0');
    p.status = parseSong(*p.synth, p.text.data(), nullptr, nullptr, p.places.get());
}

// What a parse stores, compared field by field; the first difference, or "" when none.
std::string difference(const Parsed& a, const Parsed& b)
{
    const SynthState &x = a.synth->state, &y = b.synth->state;
    if (a.status != b.status || std::strcmp(a.synth->songError, b.synth->songError) != 0)
        return "status " + std::to_string(a.status) + " \"" + a.synth->songError + "\"";
    if (x.rowLength != y.rowLength || x.echoLength != y.echoLength)
        return "tempo";
    if (std::memcmp(x.tracks, y.tracks, sizeof x.tracks) != 0)
        return "tracks";
    if (std::memcmp(x.patterns, y.patterns, sizeof x.patterns) != 0)
        return "patterns";
    if (std::memcmp(x.chanPan, y.chanPan, sizeof x.chanPan) != 0 ||
        std::memcmp(x.filterCoef, y.filterCoef, sizeof x.filterCoef) != 0)
        return "pan or smoothing";
    for (int n = 0; n < channelSlots; n++) {
        if (x.instrumentLengths[n] != y.instrumentLengths[n])
            return "length of instrument " + std::to_string(n);
        if (x.instrumentLengths[n] &&
            std::memcmp(x.instrumentSamples[n], y.instrumentSamples[n], sizeof(float) * size_t(x.instrumentLengths[n])))
            return "sample of instrument " + std::to_string(n);
    }
    if (std::memcmp(a.places.get(), b.places.get(), sizeof(SongPlaces)) != 0)
        return "places";
    return "";
}

TEST(ParseThreads, TwoSongsAtOnceParseAsAlone)
{
    const std::string songs[2] = {std::string(embeddedSong), otherSong};
    Parsed alone[2];
    for (int i = 0; i < 2; i++) {
        parse(alone[i], songs[i]);
        ASSERT_EQ(alone[i].status, 0) << alone[i].synth->songError;
    }
    ASSERT_NE(difference(alone[0], alone[1]), "");

    constexpr int rounds = 60;
    std::atomic<int> ready{0};
    std::string seen[2];
    auto worker = [&](int i) {
        Parsed p;
        ready++;
        while (ready.load() < 2) {
        }
        for (int round = 0; round < rounds && seen[i].empty(); round++) {
            parse(p, songs[i]);
            const std::string d = difference(p, alone[i]);
            if (!d.empty())
                seen[i] = "round " + std::to_string(round) + ": " + d;
        }
    };
    std::thread first(worker, 0), second(worker, 1);
    first.join();
    second.join();
    EXPECT_EQ(seen[0], "") << "embedded song";
    EXPECT_EQ(seen[1], "") << "other song";
}

TEST(ParseThreads, PlacesNameTheFieldsAsWritten)
{
    // Blanks before and inside fields: the places count them, as an editor does.
    const std::string song = "bpm:125\ni1:saha,2,5,1,400,0\np2:  c3,vol, 5 0,d 3,xx\n\nt1: p2,p 2, loop\n";
    Parsed p;
    parse(p, song);
    ASSERT_EQ(p.status, 0) << p.synth->songError;
    struct Case {
        TextSpan span;
        const char* field;
    } const cases[] = {
        {p.places->slots[2][0], "c3"}, {p.places->slots[2][1], "vol"}, {p.places->slots[2][2], "5 0"},
        {p.places->slots[2][3], "d 3"}, {p.places->slots[2][4], "xx"}, {p.places->entries[1][0], "p2"},
        {p.places->entries[1][1], "p 2"}, {p.places->entries[1][2], "loop"},
    };
    for (const Case& c : cases) {
        ASSERT_GE(c.span.offset, 0) << c.field;
        EXPECT_EQ(song.substr(size_t(c.span.offset), size_t(c.span.length)), c.field);
    }
    EXPECT_EQ(p.places->slots[2][5].offset, -1);  // the end marker was read from no field
    EXPECT_EQ(p.places->entries[1][3].offset, -1);
}

}  // namespace
