// kusolvanta-render: plays a song through the demo's own audio callback into a WAV file or the raw device stream.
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

constexpr double maxSeconds = 12 * 3600.0; // the frame counter must stay below 2^31

const char* usage =
    "usage: kusolvanta-render [--song FILE] [--seconds S] [--from ROW] [--to ROW] [--mute LIST]\n"
    "                         [--solo LIST] [--raw] [--stems DIR] --output OUT\n"
    "\n"
    "Plays a song exactly as the demo's audio thread does (44100 Hz, stereo, 16-bit, buffers of\n"
    "1024 frames) and writes the result.\n"
    "\n"
    "  --song FILE    the song text to play (default: the song embedded in the demo)\n"
    "  --seconds S    length in seconds, rounded up to whole buffers\n"
    "                 (default: the demo's own length, 5627 buffers, about 130.66 s)\n"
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
    "  --help         show this text\n"
    "\n"
    "A song outside the format is reported with its line and the exit status is 1; no output\n"
    "file is left behind then.\n";

int failUsage(const char* message)
{
    std::fprintf(stderr, "kusolvanta-render: %s\n(try --help)\n", message);
    return 1;
}

const char* songPath = nullptr;
std::string embeddedCopy;

// The engine from the start, as at process start (the noise table follows rand() from its
// unseeded start), so that every stem is played from the same beginning.
int32_t startSong()
{
    std::srand(1);
    initSynth(deviceRate);
    if (songPath) {
        // loadSongFile keeps the text it read as songText; the one of the run before goes.
        char* previous = songText;
        const int32_t status = loadSongFile(songPath);
        if (songText != previous)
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
        channelMuted[j] = uint8_t(silenced >> j & 1);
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
        std::fprintf(stderr, "kusolvanta-render: cannot write %s: %s\n", outputPath, std::strerror(errno));
        return false;
    }
    const auto start = std::chrono::steady_clock::now();
    auto lastReport = start;
    bool reported = false;
    const double totalSeconds = double(end - first) / deviceRate;
    auto progress = [&](int64_t mixed) {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastReport > std::chrono::seconds(1)) {
            std::fprintf(stderr, "\rkusolvanta-render: %.1f of %.1f s", double(mixed) * deviceBufferFrames / deviceRate,
                         totalSeconds);
            lastReport = now;
            reported = true;
        }
    };
    const bool written = writeSound(out, end - first, raw, progress) && (toStdout || std::fclose(out) == 0);
    if (reported)
        std::fputc('\n', stderr);
    if (!written || (!inPlace && std::rename(tempPath.c_str(), outputPath) != 0)) {
        std::fprintf(stderr, "kusolvanta-render: cannot write %s: %s\n", outputPath, std::strerror(errno));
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
        const bool hasValue = i + 1 < argc;
        std::string error;
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        } else if (arg == "--raw") {
            raw = true;
        } else if (arg == "--song" && hasValue) {
            songPath = argv[++i];
        } else if (arg == "--output" && hasValue) {
            outputPath = argv[++i];
        } else if (arg == "--stems" && hasValue) {
            stemsDir = argv[++i];
        } else if (arg == "--seconds" && hasValue) {
            char* end = nullptr;
            seconds = std::strtod(argv[++i], &end);
            if (*end || !(seconds > 0 && seconds <= maxSeconds))
                return failUsage("--seconds needs a number above 0 and at most 43200");
        } else if ((arg == "--from" || arg == "--to") && hasValue) {
            if (!parseRowNumber(argv[++i], arg == "--from" ? fromRow : toRow))
                return failUsage((arg + " needs a whole row number from 0").c_str());
        } else if ((arg == "--mute" || arg == "--solo") && hasValue) {
            if (!parseTrackList(argv[++i], arg == "--mute" ? muted : solo, error))
                return failUsage((arg + ": " + error).c_str());
        } else {
            return failUsage(("unknown or incomplete option: " + arg).c_str());
        }
    }
    if (!outputPath && !stemsDir)
        return failUsage("--output is required");

    if (!songPath)
        embeddedCopy = embeddedSong;
    const int32_t status = startSong();
    if (status < 0 && songPath && !songError[0]) {
        std::fprintf(stderr, "kusolvanta-render: cannot read song file %s\n", songPath);
        return 1;
    }
    if (status < 0) {
        std::fprintf(stderr, "kusolvanta-render: %s: %s\n", songPath ? songPath : "embedded song", songError);
        return 1;
    }

    // Without --to: whole buffers, counted from --from when --seconds is given, else from 0.
    const int64_t rowLength = synth.rowLength;
    const int64_t first = fromRow * rowLength;
    int64_t end = toRow * rowLength;
    if (toRow < 0) {
        const int64_t frames = seconds > 0 ? int64_t(std::ceil(seconds * deviceRate)) : int64_t(timelineEndFrame);
        end = (seconds > 0 ? first : 0) + (frames + deviceBufferFrames - 1) / deviceBufferFrames * deviceBufferFrames;
    }
    if (end <= first)
        return failUsage("the range ends before it starts (--to, or the demo's length, at or before --from)");
    if (end > int64_t(maxSeconds * deviceRate))
        return failUsage("the range ends beyond 12 hours, where the frame counter stops");
    if (!raw && uint64_t(end - first) * deviceFrameBytes > maxWavDataBytes)
        return failUsage("a WAV file holds at most about 6.7 hours; use --raw for longer");

    const uint32_t silenced = silencedTracks(muted, solo);
    if (outputPath && !writeStream(outputPath, raw, first, end, silenced))
        return 1;
    if (stemsDir) {
        const int played = playedChannels();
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
