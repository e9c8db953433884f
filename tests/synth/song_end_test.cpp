// Where a song ends by itself: the rows of its tracks, the tail of its sound, and a record left as parsed.
// SPDX-License-Identifier: MIT
#include "fixture.h"

#include <gtest/gtest.h>

namespace {

const char* const head = "bpm:125\ni1:saha,2,1,1,400,0\ni2:sini,2,1,1,400,0\n";

// The frame after the last nonzero sample of a stream.
int64_t soundEnd(const std::vector<uint8_t>& stream)
{
    for (int64_t i = int64_t(stream.size()) / 4; i > 0; i--)
        if (sampleAt(stream, int(i - 1), 0) || sampleAt(stream, int(i - 1), 1))
            return i;
    return 0;
}

TEST(SongEnd, RowsOfTheLongestTrack)
{
    struct Case {
        const char* body;
        bool loops;
        int64_t rows;
    } const cases[] = {
        {"p1:c3,00,00\np2:vol,50,c3,sld,1,00\nt1:p1,p1\nt2:p2\n", false, 6},  // vol and sld take no row of their own
        {"p1:c3,00,00\np2:c3\nt1:p1\nt2:p2,p2,p2,p2,p2\n", false, 5},
        {"p1:c3\nt1:p1,p1\nt2:p1,loop\n", true, 0},
        {"p1:c3\n", false, 0},  // no track: nothing plays
    };
    for (const Case& c : cases) {
        ASSERT_EQ(startSong(std::string(head) + c.body), 0) << c.body;
        SongEnd end;
        ASSERT_TRUE(findSongEnd(synth, end)) << c.body;
        EXPECT_EQ(end.loops, c.loops) << c.body;
        if (!c.loops) {
            EXPECT_EQ(end.rows, c.rows) << c.body;
        }
    }
}

// The end is the last sound or the last row, whichever comes later, and nothing sounds after it.
TEST(SongEnd, TheSoundDiesAwayAfterTheRows)
{
    const struct {
        const char* body;
        bool ringsOn;
    } cases[] = {
        {"p1:echo1,c3\nt1:p1\nt2:p1\n", true},            // the echo rings on for seconds
        {"p1:c3,00,00,00,00,00,00,00\nt1:p1\n", false},   // the note is over before the rows are
    };
    for (const auto& c : cases) {
        const std::string text = std::string(head) + c.body;
        ASSERT_EQ(startSong(text), 0);
        SongEnd end;
        ASSERT_TRUE(findSongEnd(synth, end));
        ASSERT_FALSE(end.capped);
        const std::vector<uint8_t> heard = renderBuffers(40 * 44100 / 1024);
        const int64_t rowsEnd = end.rows * synth.state.rowLength;
        EXPECT_EQ(end.frames, std::max(rowsEnd, soundEnd(heard))) << c.body;
        EXPECT_EQ(end.frames > rowsEnd, c.ringsOn) << c.body;
    }
}

// A filter that grows feeds itself for ever: the end comes at the cap.
TEST(SongEnd, ASoundThatNeverDiesIsCapped)
{
    ASSERT_EQ(startSong("bpm:125\ni1:saha,2,1,1,400,0,0,50,-150\np1:c3\nt1:p1\n"), 0);
    SongEnd end;
    ASSERT_TRUE(findSongEnd(synth, end));
    EXPECT_TRUE(end.capped);
    EXPECT_EQ(end.frames, synth.state.rowLength + int64_t(songTailCapSeconds) * 44100);
}

// After the silent mix the song plays as if it had only been parsed, mute settings included.
TEST(SongEnd, LeavesTheRecordAsParsed)
{
    const std::string text = std::string(head) + "p1:echo1,c3,vol,50,e3\np2:sld,-3,g3\nt1:p1,p1\nt2:p2,p1\n";
    ASSERT_EQ(startSong(text), 0);
    synth.channelMuted[2] = 1;
    const std::vector<uint8_t> fresh = renderBuffers(200);
    ASSERT_EQ(startSong(text), 0);
    SongEnd end;
    ASSERT_TRUE(findSongEnd(synth, end));
    EXPECT_EQ(synth.channelMuted[2], 1);
    EXPECT_EQ(renderBuffers(200), fresh);
    EXPECT_FALSE(findSongEnd(synth, end)) << "a song already mixing has no start to go back to";
    synth.channelMuted[2] = 0;
}

}  // namespace
