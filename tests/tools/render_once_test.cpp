// The renderer's single pass to a song's own end: the bytes, level and track peaks of the search-then-write
// render, with the song mixed once.
// SPDX-License-Identifier: MIT
#include "fixture.h"
#include "renderspan.h"
#include "wav.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Rendered {
    std::vector<uint8_t> bytes;
    SoundLevel level;
    ChannelPeaks peaks{};
    int64_t mixed = 0;  // frames the record mixed, span choice and writing together
    bool capped = false;
};

// The song as kusolvanta-render writes it to a file: the span, then either the one pass that finds
// the end as it writes, or the end searched first and that length written. The mixer counts the
// frames it mixes down in an attached ChannelPeaks: that counts the span choice's frames.
Rendered render(const std::string& text, bool raw, bool onePass)
{
    Rendered r;
    EXPECT_EQ(startSong(text), 0);
    ChannelPeaks probe{};
    probe.framesLeft = INT64_MAX;
    synth.channelPeaks = &probe;
    RenderSpan span;
    EXPECT_EQ(chooseRenderSpan(synth, true, 0, -1, 0, raw, span, onePass), "");
    EXPECT_EQ(span.endInPass, onePass);
    r.mixed = INT64_MAX - probe.framesLeft;

    r.peaks.framesLeft = span.end;
    synth.channelPeaks = &r.peaks;
    std::FILE* out = std::tmpfile();
    int64_t buffers = 0;
    const auto count = [&](int64_t mixed) { buffers = mixed; };
    if (onePass) {
        SongEndWatch watch;
        int64_t frames = 0;
        EXPECT_TRUE(startSongEndWatch(synth, 0, watch));
        EXPECT_TRUE(writeSoundToSongEnd(out, raw, watch, frames, count, &r.level));
        std::fseek(out, 0, SEEK_END);  // the header was filled in last
        EXPECT_EQ(frames * deviceFrameBytes + (raw ? 0 : wavHeaderBytes), std::ftell(out));
        r.capped = watch.capped;
    } else {
        EXPECT_TRUE(writeSound(out, span.end, raw, count, 0, &r.level));
        r.capped = span.capped;
    }
    synth.channelPeaks = nullptr;
    r.mixed += buffers * deviceBufferFrames;
    r.bytes.resize(size_t(std::ftell(out)));
    std::rewind(out);
    EXPECT_EQ(std::fread(r.bytes.data(), 1, r.bytes.size(), out), r.bytes.size());
    std::fclose(out);
    return r;
}

TEST(RenderOnce, TheSearchedRenderMixedOnce)
{
    const std::string head = "bpm:125\ni1:saha,2,6,1,2000,0,0\ni2:sini,2,1,1,4000,0,0\n";
    std::string rests;  // 40 empty rows after the first
    for (int k = 0; k < 40; k++)
        rests += ",00";
    const struct {
        const char* what;
        std::string text;
        bool raw, capped;
    } cases[] = {
        {"an echo that dies away after the rows", head + "p1:c3,e3,g3,c4\np2:echo1,a2,00,e3\nt1:p1,p1\nt2:p2,p2,p2\n",
         false, false},
        {"silent for seconds mid-song, then a note", head + "p1:c3\np2:00" + rests + "\nt1:p1,p2,p1\n", false, false},
        {"silent for seconds mid-song, raw", head + "p1:c3\np2:00" + rests + "\nt1:p1,p2,p1\nt2:p2,p1\n", true, false},
        {"empty rows after the last sound", head + "p1:c3\np2:00" + rests + "\nt1:p1,p2\n", true, false},
        // Each track loud, the mix silent: the track peaks count only the frames written.
        {"two tracks that cancel, rising after the rows",
         "bpm:125\ni1:sini,20000,1,1,400,0,0,100\ni2:sini,20000,1,1,400,0,0,100\np1:00,00,c3\np2:vol,-100,00,c3\n"
         "t1:p1\nt2:p2\n",
         true, false},
        {"a filter that grows: cut at the cap", "bpm:125\ni1:saha,2,1,1,400,0,0,50,-150\np1:c3\nt1:p1\n", true, true},
    };
    for (const auto& c : cases) {
        const Rendered two = render(c.text, c.raw, false), one = render(c.text, c.raw, true);
        const int64_t written = int64_t(one.bytes.size() - (c.raw ? 0 : wavHeaderBytes)) / deviceFrameBytes;
        EXPECT_TRUE(one.bytes == two.bytes) << c.what << ": " << one.bytes.size() << " bytes, " << two.bytes.size()
                                            << " searched first";
        EXPECT_EQ(one.capped, c.capped) << c.what;
        EXPECT_EQ(two.capped, c.capped) << c.what;
        EXPECT_EQ(one.level.peak, two.level.peak) << c.what;
        EXPECT_EQ(one.level.clipped, two.level.clipped) << c.what;
        EXPECT_EQ(one.level.samples, two.level.samples) << c.what;
        for (int j = 0; j < channelSlots; j++)
            EXPECT_EQ(one.peaks.peak[j], two.peaks.peak[j]) << c.what << ", track " << j;
        // Searched first, the song is mixed to its end and then written; in one pass it is mixed
        // only as far as the search went (to a whole buffer), and the span choice mixes nothing.
        const int64_t searched = two.mixed - written;
        EXPECT_GE(searched, written - deviceBufferFrames) << c.what;
        EXPECT_EQ(one.mixed, (searched + deviceBufferFrames - 1) / deviceBufferFrames * deviceBufferFrames) << c.what;
    }
}

}  // namespace
