// The song parser: what it stores for each kind of line, and the songs it rejects.
// SPDX-License-Identifier: MIT
#include "fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/stat.h>

namespace {

// A playable frame around the lines under test: tempo, instrument 1 and a track of pattern 1.
const std::string head = "bpm:125\ni1:saha,2,5,1,400,0\n";

// Copies a stored row up to and including its first -2 end marker, so slots past the marker (left
// from earlier parses) never enter the comparison. It reads at most 100 entries and returns all
// 100 if none of them is -2. For example, a row 130, 146, 0, -2, 7 gives {130, 146, 0, -2}.
std::vector<int32_t> slots(const int32_t* row)
{
    std::vector<int32_t> out;
    for (int k = 0; k < 100; k++) {
        out.push_back(row[k]);
        if (row[k] == -2)
            break;
    }
    return out;
}

// One line of song text and the slots it should leave in its row, the end marker included.
struct StoredCase {
    const char* line;
    std::vector<int32_t> stored;
};

// Parses each line after a playable frame and compares the row it fills, up to its end marker.
template <size_t N>
void expectStored(const StoredCase (&cases)[N], const int32_t* row)
{
    for (const auto& c : cases) {
        // Pattern 1 and track 1 are written before the line under test so that the song passes the
        // parser's checks: track 1 plays a defined pattern with instrument 1 from the head. The
        // line under test comes last so that nothing after it can overwrite its row. The row
        // pointer points into the global record, so it stays valid across these repeated parses.
        ASSERT_EQ(startSong(head + "p1:c3\nt1:p1\n" + c.line + "\n"), 0) << c.line << ": " << synth.songError;
        EXPECT_EQ(slots(row), c.stored) << c.line;
    }
}

}  // namespace

TEST(Song, PatternLines)
{
    // Pattern 5 is never played, so only what is stored matters. Unknown names, upper case rows
    // outside those shown, and tokens holding a colon store 0. An empty field between commas
    // stores nothing. The token after vol or sld is read as its number, which is why "vol,c3"
    // stores 0 there. Spaces are dropped even inside the head and a token, so "p 5:a 4" reads as
    // "p5:a4". A line with no colon, or nothing after it, stores only the end marker.
    const StoredCase cases[] = {
        {"p5:0", {0, -2}},
        {"p5:c3,00,0,d3", {130, 0, 0, 146, -2}},
        {"p5: 00", {0, -2}},
        {"p5:c3,,d3", {130, 146, -2}},
        {"p5:c3,vol,50,d3", {130, -7, 50, 146, -2}},
        {"p5:vol,c3", {-7, 0, -2}},
        {"p5:sld,-3,stop,echo1,echo0", {-8, -3, -6, -4, -5, -2}},
        {"p5:c3,C3", {130, 138, -2}},
        {"p5:E3,B3,c7,C,x", {0, 0, 0, 0, 0, -2}},
        {"p5:c3:d3", {0, -2}},
        {"p5", {-2}},
        {"p5:", {-2}},
        {"p 5:a 4", {440, -2}},
    };
    expectStored(cases, synth.state.patterns[5]);
}

TEST(Song, TrackLines)
{
    // Track 4 stays unplayed because tracks 2 and 3 are absent, so its entries are stored without
    // being checked against defined patterns. That is why p14 passes. The first character of an
    // entry is skipped whatever it is: "12" stores 2 and "x12" stores 12. Only lower case "loop"
    // stores -3.
    const StoredCase cases[] = {
        {"t4:p2,p14,loop", {2, 14, -3, -2}},
        {"t4: p2, p14 ,loop", {2, 14, -3, -2}},
        {"t4:12", {2, -2}},
        {"t4:x12", {12, -2}},
        {"t4:Loop", {0, -2}},
        {"t4:p1,loop,p3", {1, -3, 3, -2}},
        {"t4:", {-2}},
    };
    expectStored(cases, synth.state.tracks[4]);
}

TEST(Song, TempoSetsRowAndEchoLengths)
{
    // Each case is a song of one tempo line, which the parser accepts on its own. A second colon,
    // spaces inside the number and anything from a comma on leave the tempo read as 125. Tempos
    // 125, 126 and 127 share one row length.
    const struct {
        const char* line;
        int rowLength;
    } cases[] = {
        {"bpm:125", 5292}, {"bpm:126", 5292}, {"bpm:127", 5292}, {"bpm:120", 5512}, {"bpm:130", 5088},
        {"bpm::125", 5292}, {"bpm:1 25", 5292}, {"bpm:125,3", 5292}, {"bpm:3", 264600},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(startSong(std::string(c.line) + "\n"), 0) << c.line << ": " << synth.songError;
        EXPECT_EQ(synth.state.rowLength, c.rowLength) << c.line;
        // The echo buffer always spans three rows, whatever the tempo.
        EXPECT_EQ(synth.state.echoLength, 3 * c.rowLength) << c.line;
    }
    // Heads that merely look like the tempo are something else.
    ASSERT_EQ(startSong("bpm:125\nBPM:120\nbpm2:120\ntempo:p3\n"), 0) << synth.songError;
    // Only the exact lower case head "bpm" sets the tempo, so the later lines leave bpm:125 in
    // force.
    EXPECT_EQ(synth.state.rowLength, 5292);
    EXPECT_EQ(synth.state.tracks[0][0], 3);  // "tempo" is a track line for track 0
}

// The row length the pages show for a tempo is the one the parser sets, and 0 where it refuses the
// tempo (below 3, or a row shorter than one frame from 661503 on).
TEST(Song, TempoRowFramesIsTheParsersRowLength)
{
    // Tempos the parser refuses (below 3, or 661503 and above) make startSong fail, and the test
    // then expects tempoRowFrames to return 0 for them as well.
    for (const int32_t bpm : {3, 120, 125, 127, 661502, 661503, 2, 0, -125}) {
        const std::string line = "bpm:" + std::to_string(bpm) + "\n";
        const int32_t parsed = startSong(line) == 0 ? synth.state.rowLength : 0;
        EXPECT_EQ(tempoRowFrames(synth.state.sampleRate, bpm), parsed) << line << synth.songError;
    }
    // At the device rate the fastest accepted tempo still leaves a row of exactly one frame.
    EXPECT_EQ(tempoRowFrames(deviceRate, 661502), 1);
}

TEST(Song, InstrumentLines)
{
    // Fields after the wave are attack, decay, sustain, release and modulation. An eighth number
    // is the pan and a ninth the filter coefficient, each scaled by 0.01. The 99 on the last line
    // is beyond the fields that are stored.
    ASSERT_EQ(startSong("bpm:125\n"
                        "i1:sini,2,16,1,4000,0,-60\n"
                        "i2:sinus,2,4,1,100,0\n"     // unknown wave: keeps the sine of the line before
                        "i3:saha,2,4,1,100,0,0,100\n"
                        "i4:saha,2,4,1,100,0,0,50,25\n"
                        "i5:kantti,2,4,1,100,0,0,-20,7,99\n"),
              0)
        << synth.songError;
    EXPECT_EQ(synth.state.instrumentLengths[1], 4020);
    EXPECT_EQ(synth.state.instrumentLengths[2], 108);
    EXPECT_EQ(synth.state.instrumentSamples[2][2], synth.state.waveTables[1][2]);  // sine at amplitude 1.0
    // Instrument 2 stops at the modulation field, so it gets the default pan of 0.6.
    EXPECT_EQ(synth.state.chanPan[2], 0.6f);                                    // no pan field
    EXPECT_EQ(synth.state.chanPan[3], 1.0f);
    EXPECT_EQ(synth.state.chanPan[4], 0.5f);
    EXPECT_EQ(synth.state.filterCoef[4], 0.25f);
    // The expected value is formed as a float times a double, rounded back to float, so exact
    // equality holds only if the parser computes the product the same way.
    EXPECT_EQ(synth.state.chanPan[5], float(-20.0f * 0.01));
    EXPECT_EQ(synth.state.filterCoef[5], float(7.0f * 0.01));
    EXPECT_EQ(synth.state.instrumentSamples[5][2], -1.0f);  // square, first half of the cycle, amplitude 1
    // Loading a song allocates echo buffer 1 and fills all echoLength of its frames with silence.
    ASSERT_NE(synth.state.echoBuffers[1], nullptr);
    for (int i = 0; i < synth.state.echoLength; i++)
        ASSERT_EQ(synth.state.echoBuffers[1][i], 0.0f);

    // The first line without a wave keyword renders a square.
    ASSERT_EQ(startSong("bpm:125\ni2:sinus,2,4,1,100,0\n"), 0) << synth.songError;
    EXPECT_EQ(synth.state.instrumentSamples[2][2], -1.0f);
}

TEST(Song, TextFormsThatReadAlike)
{
    // The song holds a commented-out pattern line, a comment line indented by spaces, and a line
    // "x#" with no known head. All three are accepted and change nothing, so pattern 1 keeps only
    // c3, d3 and 00.
    const std::string song = head + "p1:c3,d3,00\n#p1:e3\n  # comment\nx#\nt1:p1,loop\n";
    ASSERT_EQ(startSong(song), 0) << synth.songError;
    const std::vector<int32_t> plain = slots(synth.state.patterns[1]);
    EXPECT_EQ(plain, (std::vector<int32_t>{130, 146, 0, -2}));

    std::string crlf;
    // Every newline is doubled into CR LF. The parser must read the same slots, so the CR may not
    // end up in a token.
    for (char c : song)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    ASSERT_EQ(startSong(crlf), 0) << synth.songError;
    EXPECT_EQ(slots(synth.state.patterns[1]), plain);

    // A second line for pattern 1 replaces it from slot 0; the later end marker ends it.
    ASSERT_EQ(startSong(song + "p1:e3\n"), 0) << synth.songError;
    EXPECT_EQ(synth.state.patterns[1][0], 164);
    EXPECT_EQ(synth.state.patterns[1][1], -2);
    EXPECT_EQ(synth.state.patterns[1][2], 0);  // old slot kept, never reached
}

TEST(Song, LinesAfterTheThousandthAreIgnored)
{
    std::string song = head + "p1:c3\nt1:p1\n";  // 4 lines
    for (int i = 0; i < 995; i++)
        song += "#\n";
    song += "\n\n\np2:d3\n";  // empty lines do not count: this is line 1000
    song += "p3:e3\nbpm:1\n";  // beyond: no effect, even broken
    ASSERT_EQ(startSong(song), 0) << synth.songError;
    EXPECT_EQ(synth.state.patterns[2][0], 146);
    EXPECT_EQ(synth.state.patterns[3][0], 0);
}

TEST(Song, RejectedSongsNameTheLineAndTheLimit)
{
    const struct {
        std::string song;
        const char* message;
    } cases[] = {
        {"i1:saha,2,5,1,400,0\nbpm:125\n", "line 1: instrument 1 comes before the tempo line"},
        {"p1:c3\n", "the song has no tempo line"},
        {"", "the song has no tempo line"},
        {"bpm\n", "line 1: the tempo line has no tempo"},
        {"bpm:2\n", "line 1: tempo 2 is below 3"},
        {"bpm:-125\n", "line 1: tempo -125 is below 3"},
        {"bpm:fast\n", "line 1: the tempo \"fast\" is not a number"},
        {"bpm:-\n", "line 1: the tempo \"-\" is not a number"},
        {"bpm:1000000\n", "line 1: tempo 1000000 is too fast"},
        {"bpm:99999999999\n", "line 1: a number does not fit in 32 bits"},
        {head + "bpm:120\n", "line 3: a tempo line after the instrument lines must not change the row length"},
        {head + "i30:saha,2,5,1,400,0\n", "line 3: instrument number 30 is outside 0 to 29"},
        {head + "i-1:saha,2,5,1,400,0\n", "line 3: instrument number -1 is outside 0 to 29"},
        {head + "i2:saha,2,5,1,400\n", "line 3: instrument 2 needs a wave and attack, decay, sustain, release and modulation"},
        {head + "i2\n", "line 3: instrument 2 needs a wave"},
        {head + "i2:saha,2,-5,1,400,0\n", "line 3: instrument 2 has a negative envelope length"},
        {head + "i2:saha,0,5,1,0,0\n", "line 3: instrument 2 has attack and release both 0"},
        {head + "i2:saha,2147483647,2147483647,1,400,0\n", "line 3: instrument 2 does not fit"},
        {head + "i2:saha,2,5,1,400,0,99999999999\n", "line 3: a number does not fit in 32 bits"},
        {head + "p1000:c3\n", "line 3: pattern number 1000 is outside 0 to 999"},
        {head + "p1:c3,vol\n", "line 3: vol at the end of pattern 1 needs a number after it"},
        {head + "p1:sld\n", "line 3: sld at the end of pattern 1 needs a number after it"},
        {head + "t30:p1\n", "line 3: track number 30 is outside 0 to 29"},
        {head + "p1:c3\nt1:loop,p1\n", "line 4: track 1 starts with loop"},
        {head + "p1:c3\nt1:p1,p1000\n", "line 4: entry 2 of track 1 names no pattern from 0 to 999"},
        {head + "p1:c3\nt1:p1,p-2,p1\n", "line 4: entry 2 of track 1 names no pattern from 0 to 999"},
        {head + "p1:c3\nt1:p1,p2\n", "line 4: track 1 plays pattern 2, which is not defined"},
        {head + "p1:c3\np2:\nt1:p1,p2\n", "line 5: track 1 plays pattern 2, which has no rows"},
        {head + "p1:c3\nt1:p1\nt2:p1\n", "line 5: track 2 plays, but there is no instrument line i2"},
        {"bpm:125\n\n\n# comment\ni1:saha,2,5,1,400,0\nt1:p7\n", "line 6: track 1 plays pattern 7, which is not defined"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(startSong(c.song), songRejected) << c.song;
        EXPECT_EQ(std::string(synth.songError).rfind(c.message, 0), 0u) << "got: " << synth.songError << "\nfor: " << c.song;
    }
}

TEST(Song, RejectsOverlongLinesAndTooManyTracks)
{
    std::string pattern = "p1:c3";
    for (int i = 1; i < 99; i++)
        pattern += ",00";
    // A row holds 99 slots, with the end marker written in the 100th place.
    ASSERT_EQ(startSong(head + pattern + "\nt1:p1\n"), 0) << synth.songError;  // 99 slots fit
    EXPECT_EQ(synth.state.patterns[1][99], -2);
    EXPECT_LT(startSong(head + pattern + ",00\nt1:p1\n"), 0);
    EXPECT_STREQ(synth.songError,
                 "line 3: pattern 1 has 100 slots, more than 99: split it into two patterns played one after the other");
    // Dropping the last ",00" and adding "vol,5" gives 98 + 2 = 100 slots, because a command and
    // its number each take a slot.
    EXPECT_LT(startSong(head + pattern.substr(0, pattern.size() - 3) + ",vol,5\nt1:p1\n"), 0);
    EXPECT_STREQ(synth.songError,
                 "line 3: pattern 1 has 100 slots, more than 99: split it into two patterns played one after the other");

    std::string track = "t1:p1";
    for (int i = 1; i < 99; i++)
        track += ",p1";
    ASSERT_EQ(startSong(head + "p1:c3\n" + track + "\n"), 0) << synth.songError;
    // The loop marker counts as an entry, so 99 patterns plus loop make the 100 that are refused.
    EXPECT_LT(startSong(head + "p1:c3\n" + track + ",loop\n"), 0);
    EXPECT_STREQ(synth.songError, "line 4: track 1 has 100 entries, more than 99: join some of its patterns into longer ones");

    std::string tracks;
    for (int n = 1; n <= 28; n++)
        tracks += "i" + std::to_string(n) + ":saha,2,5,1,400,0\nt" + std::to_string(n) + ":p1\n";
    ASSERT_EQ(startSong("bpm:125\np1:c3\n" + tracks), 0) << synth.songError;
    EXPECT_EQ(playedChannels(synth), 29);
    EXPECT_LT(startSong("bpm:125\np1:c3\n" + tracks + "i29:saha,2,5,1,400,0\nt29:p1\n"), 0);
    EXPECT_STREQ(synth.songError, "line 60: more than 28 tracks would play (tracks 1 to 29 are all present)");
}

TEST(Song, UnplayedTracksAreNotChecked)
{
    // A track above a gap, or after an empty track line, is stored but never played.
    ASSERT_EQ(startSong(head + "p1:c3\nt1:p1\nt3:loop,p5000\n"), 0) << synth.songError;
    EXPECT_EQ(playedChannels(synth), 2);
    EXPECT_EQ(synth.state.tracks[3][1], 5000);
}

TEST(Song, LoadSongFile)
{
    // The record is reset here so that its row length and text pointer can serve as a baseline.
    // Every failed load below must leave both of them unchanged.
    initSynth(44100);
    const int32_t rowLength = synth.state.rowLength;
    char* before = synth.songText;
    // A file that cannot be read is told apart from a song that is refused, with the reason. A
    // FIFO without a writer and an endless device are refused at once, not waited on or read
    // until the memory is gone; a text over the bound or with a NUL byte is no song.
    const std::string fifo = testing::TempDir() + "song-fifo";
    const std::string huge = testing::TempDir() + "huge-song.txt";
    const std::string withNul = testing::TempDir() + "nul-song.txt";
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    {
        // The tempo line and the newline push the text past maxSongBytes even though its comment
        // alone has exactly that many bytes.
        std::string text = "bpm:125\n#" + std::string(size_t(maxSongBytes), 'x') + "\n";
        FILE* f = std::fopen(huge.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        f = std::fopen(withNul.c_str(), "wb");
        ASSERT_TRUE(f);
        // The length is given explicitly so that the embedded NUL and the bytes after it are
        // written too.
        std::fwrite("bpm:125\n\0#\n", 1, 11, f);
        std::fclose(f);
    }
    const struct {
        std::string path;
        const char* reason;
    } unreadable[] = {
        {"/nonexistent/song.txt", "No such file or directory"},
        {"/", "it is a folder, not a song file"},
        {fifo, "it is not a regular file (a pipe or a device), not a song file"},
        {"/dev/zero", "it is not a regular file (a pipe or a device), not a song file"},
        {huge, "larger than 1024 KiB, which no song file comes near"},
        {withNul, "it holds a NUL byte, which no song file does"},
    };
    for (const auto& c : unreadable) {
        // Files that cannot be read return songUnreadable, and songError holds only the reason,
        // with no line number.
        EXPECT_EQ(loadSongFile(c.path.c_str()), songUnreadable) << c.path;
        EXPECT_STREQ(synth.songError, c.reason) << c.path;
        EXPECT_EQ(synth.state.rowLength, rowLength);
        EXPECT_EQ(synth.songText, before);
    }
    std::remove(fifo.c_str());
    std::remove(huge.c_str());
    std::remove(withNul.c_str());
    const std::string refused = testing::TempDir() + "refused-song.txt";
    FILE* file = std::fopen(refused.c_str(), "wb");
    ASSERT_TRUE(file);
    std::fputs("bpm:125\np1:c3\nt1:loop\n", file);
    std::fclose(file);
    // A readable file whose text fails parsing returns songRejected and reports the line, just as
    // startSong does.
    EXPECT_EQ(loadSongFile(refused.c_str()), songRejected);
    EXPECT_STREQ(synth.songError, "line 3: track 1 plays, but there is no instrument line i1");
    EXPECT_EQ(synth.songText, before);  // its text is not kept
    std::remove(refused.c_str());

    // The embedded song loaded from its file, into a second record, gives the same song as the
    // embedded text.
    ASSERT_EQ(startSong(embeddedSongText()), 0) << synth.songError;
    // The second record is initialised on its own, so this comparison also checks that loading
    // from a file depends on nothing left in the global record.
    const std::unique_ptr<Synth> fromFile(new Synth);
    initSynth(*fromFile, 44100);
    ASSERT_EQ(loadSongFile(*fromFile, KU_SOURCE_DIR "/data/song.txt"), 0) << fromFile->songError;
    const SynthState& loaded = fromFile->state;
    EXPECT_EQ(std::memcmp(loaded.tracks, synth.state.tracks, sizeof loaded.tracks), 0);
    EXPECT_EQ(std::memcmp(loaded.patterns, synth.state.patterns, sizeof loaded.patterns), 0);
    EXPECT_EQ(std::memcmp(loaded.instrumentLengths, synth.state.instrumentLengths, sizeof loaded.instrumentLengths), 0);
    EXPECT_EQ(playedChannels(*fromFile), playedChannels(synth));
    for (int n = 1; n < playedChannels(synth); n++) {
        // Each instrument must have its own sample buffer in each record while holding the same
        // instrumentLengths[n] floats.
        ASSERT_NE(loaded.instrumentSamples[n], synth.state.instrumentSamples[n]);
        EXPECT_EQ(std::memcmp(loaded.instrumentSamples[n], synth.state.instrumentSamples[n],
                              sizeof(float) * size_t(loaded.instrumentLengths[n])), 0) << n;
    }
    // The text loaded into the second record is released with std::free here, since nothing else
    // frees that record's copy.
    std::free(fromFile->songText);
}

TEST(Song, ReportsWhatTheFormatAcceptsSilently)
{
    // What the parser met, in the order it met it, as "line kind token number whole subject index".
    const std::string text = "bpm:125\ni1:sinus,2,5x,1,400,0,0,50,0,7\np1:c3,q9,vol,6o\np2:c3\nP3:c3\n"
                             "t1:p1,loop,p1\nt3:p1\n";
    // parseSong takes a writable NUL-terminated buffer, so the text is copied into one instead of
    // being passed as the string's own data.
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    std::vector<std::string> seen;
    auto hook = [](void* context, const SongReport& r) {
        char line[160];
        // A report without a token prints "-", and the expected lines use the same form.
        std::snprintf(line, sizeof line, "%d %d %s %d %d %d %d", r.line, int(r.kind), r.token ? r.token : "-", r.number,
                      int(r.whole), r.subject, r.index);
        static_cast<std::vector<std::string>*>(context)->push_back(line);
    };
    const std::unique_ptr<Synth> s(new Synth);
    initSynth(*s, 44100);
    ASSERT_EQ(parseSong(*s, copy.data(), hook, &seen), 0) << s->songError;
    using K = SongReportKind;
    auto at = [](int line, K kind, const char* token, int number, bool whole, int subject, int index) {
        char expected[160];
        std::snprintf(expected, sizeof expected, "%d %d %s %d %d %d %d", line, int(kind), token, number, int(whole),
                      subject, index);
        return std::string(expected);
    };
    const std::vector<std::string> expected = {
        at(1, K::tempo, "125", 125, true, 0, 0),
        at(2, K::headNumber, "i1", 1, true, 1, 0),
        at(2, K::unknownWave, "sinus", 0, false, 1, 0),
        at(2, K::instrumentField, "2", 2, true, 1, 1),
        at(2, K::instrumentField, "5x", 5, false, 1, 2),
        at(2, K::instrumentField, "1", 1, true, 1, 3),
        at(2, K::instrumentField, "400", 400, true, 1, 4),
        at(2, K::instrumentField, "0", 0, true, 1, 5),
        at(2, K::instrumentField, "0", 0, true, 1, 6),
        at(2, K::instrumentField, "50", 50, true, 1, 7),
        at(2, K::instrumentField, "0", 0, true, 1, 8),
        at(2, K::extraFields, "-", 0, false, 1, 10),
        at(3, K::headNumber, "p1", 1, true, 1, 0),
        at(3, K::unknownRow, "q9", 0, false, 1, 0),
        at(3, K::commandArgument, "6o", 6, false, 1, cmdVol),
        at(4, K::headNumber, "p2", 2, true, 2, 0),
        at(5, K::otherHead, "P3", 0, false, 0, 0),
        at(6, K::headNumber, "t1", 1, true, 1, 0),
        at(6, K::trackEntry, "p1", 1, true, 1, 0),
        at(6, K::afterLoop, "-", 0, false, 1, 0),
        at(6, K::trackEntry, "p1", 1, true, 1, 0),
        at(7, K::headNumber, "t3", 3, true, 3, 0),
        at(7, K::trackEntry, "p1", 1, true, 3, 0),
        at(7, K::unplayedTrack, "-", 0, false, 3, 2),
        at(4, K::unplayedPattern, "-", 0, false, 2, 0),
    };
    EXPECT_EQ(seen, expected);
}
