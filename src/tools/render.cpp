// kusolvanta-render: plays a song through the demo's own audio callback into a WAV file or the raw device stream.
// SPDX-License-Identifier: MIT
#include "cli.h"
#include "songlint.h"
#include "synth.h"
#include "tracklist.h"
#include "visuals.h"
#include "wav.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <unistd.h>

namespace {

const char* const tool = "kusolvanta-render";

// A printf format: the device's rate and buffer, the longest render in seconds and hours, the
// demo's length in buffers and seconds.
const char* usage =
    "usage: kusolvanta-render [--song FILE] [--seconds S] [--from ROW] [--to ROW] [--mute LIST]\n"
    "                         [--solo LIST] [--raw] [--stems DIR] [--quiet] --output OUT\n"
    "\n"
    "Plays a song exactly as the demo's audio thread does (%d Hz, stereo, 16-bit, buffers of\n"
    "%d frames) and writes the result.\n"
    "\n"
    "  --song FILE    the song text to play (default: the song embedded in the demo)\n"
    "  --seconds S    length in seconds, at most %d (%d hours), rounded up to whole buffers\n"
    "                 (default: the demo's own length, %d buffers, about %.2f s)\n"
    "  --raw          write the exact device byte stream (signed 16-bit, most significant\n"
    "                 byte first, left then right) instead of a WAV file\n"
    "  --from ROW     start at that row of the song (0.12 s at 125 bpm, from 0): the same\n"
    "                 bytes as the whole render has there\n"
    "  --to ROW       end before that row instead of after the length above\n"
    "  --mute LIST    leave these tracks out of the mix (e.g. 1,3); they keep running\n"
    "  --solo LIST    leave every other track out of the mix\n"
    "  --stems DIR    also write DIR/trackNN.wav (.raw with --raw) for each track played, with\n"
    "                 only that track audible; --output is then optional. The stems do not\n"
    "                 add up exactly to the mix: the mix is clipped and truncated to 16 bits\n"
    "                 once, after all the tracks are summed.\n"
    "  --output OUT   the file to write; '-' writes to standard output\n"
    "  --quiet        no warnings about the song and no progress on stderr\n"
    "  --help         show this text\n"
    "\n"
    "A song file is checked for likely mistakes that the format accepts without a word: tokens\n"
    "that look like a mistyped note, command or wave (they play as empty rows or keep the last\n"
    "wave), words where a number belongs (they read as 0), tracks and patterns that never play.\n"
    "Each gets a warning with its line; the song plays as the demo would play it all the same.\n"
    "The song format is described in kusolvanta-song(5).\n"
    "\n"
    "Exit status: 0 when the output is written; 1 when the song cannot be read or is outside\n"
    "the format (reported with its line) or the output cannot be written, and no output file\n"
    "is left behind then; 2 for a bad command line.\n";

const char* songPath = nullptr;
bool quiet = false;
std::string embeddedCopy;

// The engine from the start, so that every stem is played from the same beginning.
int32_t startSong()
{
    // initSynth forgets the text parsed before; this run's file is read afresh.
    char* const previous = songPath ? synth.songText : nullptr;
    initSynth(deviceRate);
    if (songPath) {
        const int32_t status = loadSongFile(songPath);
        std::free(previous);
        return status;
    }
    static std::vector<char> text;  // songText points into the text parsed
    text.assign(embeddedCopy.begin(), embeddedCopy.end());
    text.push_back('\0');
    return parseSong(text.data());
}

// Frames first .. end-1 of the song, with the `silenced` tracks left out, into a file or stdout.
bool writeStream(const char* outputPath, bool raw, int64_t first, int64_t end, uint32_t silenced)
{
    startSong();
    for (int j = 0; j < channelSlots; j++)
        synth.channelMuted[j] = uint8_t(silenced >> j & 1);
    uint8_t scratch[deviceBufferBytes];
    for (int64_t at = 0; at < first; at += deviceBufferFrames)  // silently up to the first frame
        mixFrames(scratch, int32_t(first - at < deviceBufferFrames ? first - at : deviceBufferFrames));

    // Written under a temporary name and renamed at the end, so a failed run leaves no output. A
    // device or pipe (such as /dev/null) is written in place: a rename would replace it by a file.
    const bool toStdout = std::strcmp(outputPath, "-") == 0;
    struct stat existing;
    const bool inPlace = toStdout || (stat(outputPath, &existing) == 0 && !S_ISREG(existing.st_mode));
    const std::string tempPath = inPlace ? outputPath : std::string(outputPath) + ".part";
    FILE* out = toStdout ? stdout : std::fopen(tempPath.c_str(), "wb");
    if (!out) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", tool, outputPath, std::strerror(errno));
        return false;
    }
    // Progress only for renders long enough to wait for; once shown, it ends with the totals.
    const auto start = std::chrono::steady_clock::now();
    auto lastReport = start;
    bool reported = false;
    const double totalSeconds = double(end - first) / deviceRate;
    auto report = [&](double done, const char* after) {
        std::fprintf(stderr, "\r%s: %.1f of %.1f s%s", tool, done, totalSeconds, after);
    };
    auto progress = [&](int64_t mixed) {
        const auto now = std::chrono::steady_clock::now();
        if (!quiet && now - lastReport > std::chrono::seconds(1)) {
            report(double(mixed) * deviceBufferFrames / deviceRate, "");
            lastReport = now;
            reported = true;
        }
    };
    const bool written = writeSound(out, end - first, raw, progress) && (toStdout || std::fclose(out) == 0);
    if (reported) {
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        char totals[64];
        std::snprintf(totals, sizeof totals, ", done in %.1f s (%.0fx real time)\n", wall, totalSeconds / wall);
        report(totalSeconds, totals);
    }
    if (!written || (!inPlace && std::rename(tempPath.c_str(), outputPath) != 0)) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", tool, outputPath, std::strerror(errno));
        if (!inPlace)
            unlink(tempPath.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* outputPath = nullptr;
    const char* stemsDir = nullptr;
    double seconds = -1;
    bool raw = false;
    int32_t fromRow = 0, toRow = -1;
    uint32_t muted = 0, solo = 0;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc && argv[i + 1][0];
        std::string error;
        if (arg == "--help" || arg == "-h") {
            std::printf(usage, deviceRate, deviceBufferFrames, maxToolSeconds, maxToolSeconds / 3600,
                        timelineEndBuffers, double(timelineEndBuffers) * deviceBufferFrames / deviceRate);
            return 0;
        } else if (arg == "--raw") {
            raw = true;
        } else if (arg == "--quiet") {
            quiet = true;
        } else if (arg == "--song" && hasValue) {
            songPath = argv[++i];
        } else if (arg == "--output" && hasValue) {
            outputPath = argv[++i];
        } else if (arg == "--stems" && hasValue) {
            stemsDir = argv[++i];
        } else if (arg == "--seconds" && hasValue) {
            if (!parseToolSeconds(argv[++i], seconds))
                return failUsage(tool, "--seconds needs " + toolSecondsRange());
        } else if ((arg == "--from" || arg == "--to") && hasValue) {
            if (!parseRowNumber(argv[++i], arg == "--from" ? fromRow : toRow))
                return failUsage(tool, arg + " needs a whole row number from 0");
        } else if ((arg == "--mute" || arg == "--solo") && hasValue) {
            if (!parseTrackList(argv[++i], arg == "--mute" ? muted : solo, error))
                return failUsage(tool, arg + ": " + error);
        } else {
            const bool takesValue = arg == "--song" || arg == "--output" || arg == "--stems" || arg == "--seconds" ||
                                    arg == "--from" || arg == "--to" || arg == "--mute" || arg == "--solo";
            return failUsage(tool, takesValue ? arg + " needs a value" : "unknown option: " + arg);
        }
    }
    if (!outputPath && !stemsDir)
        return failUsage(tool, "--output is required");

    if (!songPath)
        embeddedCopy = embeddedSong;
    const int32_t status = startSong();
    if (status == songUnreadable) {
        std::fprintf(stderr, "%s: cannot read song file %s: %s\n", tool, songPath, synth.songError);
        return 1;
    }
    if (status < 0) {
        std::fprintf(stderr, "%s: %s: %s\n", tool, songPath ? songPath : "embedded song", synth.songError);
        return 1;
    }
    if (songPath && !quiet)
        for (const SongWarning& warning : lintSongFile(songPath))
            std::fprintf(stderr, "%s: %s\n", tool, formatSongWarning(songPath, warning).c_str());

    // Without --to: whole buffers, counted from --from when --seconds is given, else from 0.
    const int64_t rowLength = synth.state.rowLength;
    const int64_t first = fromRow * rowLength;
    int64_t end = toRow * rowLength;
    if (toRow < 0) {
        const int64_t frames = seconds > 0 ? int64_t(std::ceil(seconds * deviceRate)) : int64_t(timelineEndFrame);
        end = (seconds > 0 ? first : 0) + (frames + deviceBufferFrames - 1) / deviceBufferFrames * deviceBufferFrames;
    }
    if (end <= first)
        return failUsage(tool, "the range ends before it starts (--to, or the demo's length, at or before --from)");
    if (end > int64_t(maxToolSeconds) * deviceRate)
        return failUsage(tool, "the range ends beyond " + std::to_string(maxToolSeconds / 3600) +
                                   " hours, where the frame counter stops");
    if (!raw && uint64_t(end - first) * deviceFrameBytes > maxWavDataBytes) {
        char limit[96];
        std::snprintf(limit, sizeof limit, "a WAV file holds at most about %.1f hours; use --raw for longer",
                      double(maxWavDataBytes / deviceFrameBytes) / deviceRate / 3600);
        return failUsage(tool, limit);
    }

    const uint32_t silenced = silencedTracks(muted, solo);
    if (outputPath && !writeStream(outputPath, raw, first, end, silenced))
        return 1;
    if (stemsDir) {
        const int played = playedChannels(synth);
        for (int j = 1; j < played; j++) {
            if (silenced >> j & 1)
                continue;
            char name[32];
            std::snprintf(name, sizeof name, "/track%02d.%s", j, raw ? "raw" : "wav");
            if (!writeStream((std::string(stemsDir) + name).c_str(), raw, first, end, ~(uint32_t(1) << j)))
                return 1;
        }
    }
    return 0;
}
