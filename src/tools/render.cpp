// kusolvanta-render: plays a song through the demo's own audio callback into a WAV file or the raw device stream.
// SPDX-License-Identifier: MIT
#include "cli.h"
#include "demo_length.h"
#include "outputs.h"
#include "renderspan.h"
#include "songlint.h"
#include "synth.h"
#include "tracklist.h"
#include "wav.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include <unistd.h>

namespace {

const char* const tool = "kusolvanta-render";

// A printf format: the device's rate and buffer, the longest render in seconds and hours, the
// longest tail of a song's own end, the demo's length in buffers and seconds.
const char* usage =
    "usage: kusolvanta-render [--song FILE] [--seconds S] [--from ROW] [--to ROW] [--mute LIST]\n"
    "                         [--solo LIST] [--raw] [--stems DIR] [--quiet] --output OUT\n"
    "\n"
    "Plays a song exactly as the demo's audio thread does (%d Hz, stereo, 16-bit, buffers of\n"
    "%d frames) and writes the result.\n"
    "\n"
    "  --song FILE    the song text to play (default: the song embedded in the demo)\n"
    "  --seconds S    length in seconds, at most %d (%d hours), rounded up to whole buffers.\n"
    "                 Default: a song file whose tracks all end (no loop) plays to its own\n"
    "                 end: its last row, then until its sound has died away below one step\n"
    "                 of the 16-bit output (at most %d s more); any other song the demo's\n"
    "                 own length, %d buffers, about %.2f s\n"
    "  --raw          write the exact device byte stream (signed 16-bit, most significant\n"
    "                 byte first, left then right) instead of a WAV file\n"
    "  --from ROW     start at that row of the song (0.12 s at 125 bpm, from 0): the same\n"
    "                 bytes as the whole render has there\n"
    "  --to ROW       end before that row instead of after the length above\n"
    "  --mute LIST    leave these tracks out of the mix (e.g. 1,3); they keep running\n"
    "  --solo LIST    leave every other track out of the mix\n"
    "  --stems DIR    also write DIR/trackNN.wav (.raw with --raw) for each track played and\n"
    "                 not muted, with only that track audible; --output is then optional.\n"
    "                 DIR is made if it is missing. A run refuses a DIR holding trackNN files\n"
    "                 it would not write (stems of another run, such as a track now muted,\n"
    "                 or of the other kind, .wav or .raw) or .part files of a run under way\n"
    "                 or cut short, so that the stems in DIR always belong together. The\n"
    "                 stems do not add up exactly to the mix: the mix is clipped and\n"
    "                 truncated to 16 bits once, after all the tracks are summed.\n"
    "  --output OUT   the file to write; '-' writes to standard output\n"
    "  --quiet        no warnings about the song, no progress and no level on stderr\n"
    "  --help         show this text; --version shows the version\n"
    "\n"
    "A song file is checked for likely mistakes that the format accepts without a word: tokens\n"
    "that look like a mistyped note, command or wave (they play as empty rows or keep the last\n"
    "wave), words where a number belongs (they read as 0), tracks and patterns that never play,\n"
    "instruments that make no sound or clip alone.\n"
    "Each gets a warning with its line; the song plays as the demo would play it all the same.\n"
    "The song format is described in kusolvanta-song(5).\n"
    "\n"
    "At the end one line gives the mix's level: its peak and how many samples were clipped\n"
    "and, when some were, which tracks clip even alone (their instruments are too loud).\n"
    "\n"
    "Exit status: 0 when the output is written; 1 when the song cannot be read or is outside\n"
    "the format (reported with its line) or an output cannot be written, and then no output\n"
    "file of the run is left behind (the mix and the stems appear together or not at all, and\n"
    "earlier files under their names stay as they were); 2 for a bad command line, such as a\n"
    "track to mute or solo that the song does not play. Every output is opened before any is\n"
    "rendered. Ctrl+C, SIGTERM, SIGHUP or a closed standard output remove what the run made\n"
    "and end it by that signal. A song file is read once; a pipe, a device, a folder or a\n"
    "file over 1 MiB is refused.\n";

const char* songPath = nullptr;
bool quiet = false;
std::string songSource;  // the song's text, read once: every stream plays the same version

// The engine from the start, so that every stem is played from the same beginning.
int32_t startSong()
{
    initSynth(deviceRate);
    static std::vector<char> text;  // songText points into the text parsed
    text.assign(songSource.begin(), songSource.end());
    text.push_back('\0');
    return parseSong(text.data());
}

// Whether a channel whose loudest contribution (ChannelPeaks) is `peak` clips when it plays alone:
// its sum is then that contribution, which the mix turns into a sample as below.
bool clipsAlone(double peak)
{
    const double single = float(peak);
    const double clipped = single < mixClip ? single : mixClip;
    return int(clipped * mixSampleScale) >= maxSampleMagnitude;
}

// Frames first .. end-1 of the song, with the `silenced` tracks left out, into the output opened
// for `outputPath` (see outputs.h); or, with no path, only measured into `level`. `peaks`, when
// given, gets each channel's loudest contribution over those frames. With `ownEnd` (a span whose
// end is left to this pass), the song's own end is found as it is written and put into the span.
bool writeStream(const char* outputPath, bool raw, int64_t first, int64_t end, uint32_t silenced, SoundLevel* level,
                 ChannelPeaks* peaks = nullptr, RenderSpan* ownEnd = nullptr)
{
    startSong();
    for (int j = 0; j < channelSlots; j++)
        synth.channelMuted[j] = uint8_t(silenced >> j & 1);
    uint8_t scratch[deviceBufferBytes];
    for (int64_t at = 0; at < first; at += deviceBufferFrames)  // silently up to the first frame
        mixFrames(scratch, int32_t(first - at < deviceBufferFrames ? first - at : deviceBufferFrames));
    if (peaks) {
        *peaks = ChannelPeaks{};
        peaks->framesLeft = end - first;
    }
    synth.channelPeaks = peaks;
    struct Detach {
        ~Detach() { synth.channelPeaks = nullptr; }
    } detach;
    if (!outputPath)
        return writeSound(nullptr, end - first, raw, {}, 0, level);

    FILE* out = outputFile(outputPath);
    // Progress only for renders long enough to wait for; once shown, it ends with the totals.
    // It never says "done": the outputs get their names only when every one is written.
    const auto start = std::chrono::steady_clock::now();
    auto lastReport = start;
    bool reported = false;
    double totalSeconds = double(end - first) / deviceRate;
    const char* bound = ownEnd ? "at most " : "";  // until the song's end is found
    // On a terminal each report overwrites the last; in a log or a pipe each is a line of its own.
    const bool terminal = isatty(STDERR_FILENO);
    auto report = [&](double done, const char* after) {
        const bool last = *after != '\0';
        std::fprintf(stderr, "%s%s: %.1f of %s%.1f s%s%s", terminal ? "\r" : "", tool, done, bound, totalSeconds, after,
                     last || !terminal ? "\n" : "");
    };
    auto progress = [&](int64_t mixed) {
        const auto now = std::chrono::steady_clock::now();
        if (!quiet && now - lastReport > std::chrono::seconds(1)) {
            report(double(mixed) * deviceBufferFrames / deviceRate, "");
            lastReport = now;
            reported = true;
        }
    };
    std::string error;
    SongEndWatch watch;
    int64_t frames = 0;
    const bool written = out && (ownEnd ? startSongEndWatch(synth, 0, watch) &&
                                              writeSoundToSongEnd(out, raw, watch, frames, progress, level)
                                        : writeSound(out, end - first, raw, progress, 0, level));
    const int writeErrno = errno;
    if (ownEnd && written) {
        ownEnd->end = frames;
        ownEnd->capped = watch.capped;
        totalSeconds = double(frames) / deviceRate;
        bound = "";
    }
    const bool closed = closeOutput(outputPath, error);
    if (reported) {
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        char totals[64];
        std::snprintf(totals, sizeof totals, ", mixed in %.1f s (%.0fx real time)", wall, totalSeconds / wall);
        report(totalSeconds, totals);
    }
    if (!written) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", tool, outputPath, std::strerror(writeErrno));
        return false;
    }
    if (!closed) {
        std::fprintf(stderr, "%s: %s\n", tool, error.c_str());
        return false;
    }
    return true;
}

std::string stemName(int track, bool raw)
{
    char name[32];
    std::snprintf(name, sizeof name, "track%02d.%s", track, raw ? "raw" : "wav");
    return name;
}

// Stems of another run in the folder (trackNN files of either kind that this run would not write,
// or the .part files of a run under way or cut short) would not fit the new ones: the run refuses rather than
// leave them, or remove a musician's files.
bool checkOldStems(const std::string& dir, bool raw, uint32_t written, std::string& error)
{
    std::string others;
    DIR* folder = opendir(dir.c_str());
    if (!folder) {
        error = "cannot read the folder " + dir + ": " + std::strerror(errno);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(folder))
        names.push_back(entry->d_name);
    closedir(folder);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        // trackNN.wav, trackNN.raw, either with .part after it, or a run's own .trackNN.wav.XXXXXX.part
        const bool hidden = name[0] == '.';
        const std::string bare = hidden ? name.substr(1) : name;
        const bool stemLike =
            bare.size() >= 11 && bare.compare(0, 5, "track") == 0 && std::isdigit(uint8_t(bare[5])) &&
            std::isdigit(uint8_t(bare[6])) && (bare.compare(7, 4, ".wav") == 0 || bare.compare(7, 4, ".raw") == 0) &&
            (hidden ? bare.size() == 23 && bare[11] == '.' && bare.compare(18, 5, ".part") == 0
                    : bare.size() == 11 || bare.compare(11, std::string::npos, ".part") == 0);
        if (!stemLike)
            continue;
        const int track = (bare[5] - '0') * 10 + (bare[6] - '0');
        const bool ours = track < channelSlots && (written >> track & 1) && name == stemName(track, raw);
        if (!ours)
            others += (others.empty() ? "" : ", ") + name;
    }
    if (others.empty())
        return true;
    error = dir + " holds " + others + " of another run, which this run would not replace; "
            "remove such files or choose another folder";
    return false;
}

// The level line: the mix's peak and clipped samples, and the tracks that clip alone where they
// can explain a clipping mix (or, for stems alone, which stems clip).
void reportLevel(const SoundLevel* mix, const std::vector<int>& clippingAlone)
{
    std::string line;
    if (mix) {
        char text[160];
        const double dbfs = mix->peak > 0 ? 20 * std::log10(mix->peak / 32768.0) : -INFINITY;
        std::snprintf(text, sizeof text, "mix peak %.1f dBFS, ", dbfs);
        line = text;
        line += mix->clipped ? std::to_string(mix->clipped) + " of " + std::to_string(mix->samples) + " samples clipped"
                             : "no sample clipped";
        if (!mix->clipped) {
            std::fprintf(stderr, "%s: %s\n", tool, line.c_str());
            return;
        }
        line += "; ";
    }
    std::string tracks;
    for (int j : clippingAlone)
        tracks += (tracks.empty() ? "" : ", ") + std::to_string(j);
    if (clippingAlone.empty())
        line += mix ? "no track clips alone: together they are too loud (lower them with vol)" : "stems: none clips";
    else if (clippingAlone.size() == 1)
        line += (mix ? "track " : "stems: track ") + tracks + " clips alone";
    else
        line += (mix ? "tracks " : "stems: tracks ") + tracks + " clip alone";
    std::fprintf(stderr, "%s: %s\n", tool, line.c_str());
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
    enum { optSong = 256, optOutput, optStems, optSeconds, optFrom, optTo, optMute, optSolo, optRaw, optQuiet, optVersion };
    static const option longOptions[] = {
        {"song", required_argument, nullptr, optSong},     {"output", required_argument, nullptr, optOutput},
        {"stems", required_argument, nullptr, optStems},   {"seconds", required_argument, nullptr, optSeconds},
        {"from", required_argument, nullptr, optFrom},     {"to", required_argument, nullptr, optTo},
        {"mute", required_argument, nullptr, optMute},     {"solo", required_argument, nullptr, optSolo},
        {"raw", no_argument, nullptr, optRaw},             {"quiet", no_argument, nullptr, optQuiet},
        {"help", no_argument, nullptr, 'h'},               {"version", no_argument, nullptr, optVersion},
        {nullptr, 0, nullptr, 0}};
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, ":h", longOptions, nullptr)) != -1;) {
        std::string error;
        switch (c) {
        case 'h':
            std::printf(usage, deviceRate, deviceBufferFrames, maxToolSeconds, maxToolSeconds / 3600,
                        songTailCapSeconds, timelineEndBuffers, double(timelineEndBuffers) * deviceBufferFrames / deviceRate);
            return 0;
        case optVersion:
            return printVersion(tool);
        case optRaw:
            raw = true;
            break;
        case optQuiet:
            quiet = true;
            break;
        case optSong:
            songPath = optarg;
            break;
        case optOutput:
            outputPath = optarg;
            break;
        case optStems:
            stemsDir = optarg;
            break;
        case optSeconds:
            if (!parseToolSeconds(optarg, seconds))
                return failUsage(tool, "--seconds needs " + toolSecondsRange());
            break;
        case optFrom:
        case optTo:
            if (!parseRowNumber(optarg, c == optFrom ? fromRow : toRow))
                return failUsage(tool, std::string(c == optFrom ? "--from" : "--to") + " needs a whole row number from 0");
            break;
        case optMute:
        case optSolo:
            if (!parseTrackList(optarg, c == optMute ? muted : solo, error))
                return failUsage(tool, std::string(c == optMute ? "--mute: " : "--solo: ") + error);
            break;
        default:
            return failUsage(tool, optionProblem(c, argv, longOptions));
        }
    }
    if (optind < argc)
        return failUsage(tool, "unexpected argument: " + cutText(argv[optind]) + " (the song is given with --song)");
    if (!outputPath && !stemsDir)
        return failUsage(tool, "--output is required");
    if (outputPath && !*outputPath)
        return failUsage(tool, "--output needs a file name");
    if (stemsDir && !*stemsDir)
        return failUsage(tool, "--stems needs a folder name");

    if (songPath) {
        char reason[160];
        int64_t length = 0;
        char* text = readSongFile(songPath, &length, reason, sizeof reason);
        if (!text) {
            std::fprintf(stderr, "%s: cannot read song file %s: %s\n", tool, songPath, reason);
            return 1;
        }
        songSource.assign(text, size_t(length));
        std::free(text);
    } else {
        songSource = embeddedSong;
    }
    const int32_t status = startSong();
    if (status < 0) {
        // One line: the parser's reason, and the likely mistake behind it that the lint saw.
        const std::string hint = refusalHint(lintSong(songSource), synth.songError);
        std::fprintf(stderr, "%s: %s: %s%s\n", tool, songPath ? songPath : "embedded song", synth.songError,
                     hint.c_str());
        return 1;
    }

    // The mix finds the song's own end as it writes when that end is the one it hears (no track
    // left out) and a WAV's header can be filled in afterwards.
    const int played = playedChannels(synth);
    const uint32_t playedTracks = (uint32_t(1) << played) - 2;
    const bool endWhileWriting = outputPath && !stemsDir && !(silencedTracks(muted, solo) & playedTracks) &&
                                 (raw || !writtenInPlace(outputPath));
    RenderSpan span;
    const std::string spanProblem =
        chooseRenderSpan(synth, songPath != nullptr, fromRow, toRow, seconds, raw, span, endWhileWriting);
    if (!spanProblem.empty())
        return failUsage(tool, spanProblem);
    const int64_t first = span.first, end = span.end;

    std::string problem;
    if (!tracksPlayed(muted, played, problem))
        return failUsage(tool, "--mute: " + problem);
    if (!tracksPlayed(solo, played, problem))
        return failUsage(tool, "--solo: " + problem);
    const uint32_t silenced = silencedTracks(muted, solo);
    uint32_t stems = 0;  // the tracks whose stems are written
    for (int j = 1; j < played; j++)
        if (stemsDir && !(silenced >> j & 1))
            stems |= uint32_t(1) << j;
    // Said as soon as it is known: before the render, or after it when the render finds the end.
    const auto sayCapped = [&] {
        std::fprintf(stderr, "%s: %s: its sound still goes on %d s after its last row; the render ends there\n", tool,
                     songPath, songTailCapSeconds);
    };
    if (!quiet) {
        // Said only once the command line has proved good.
        if (songPath)
            for (const SongWarning& warning : lintSong(songSource))
                std::fprintf(stderr, "%s: %s\n", tool, formatSongWarning(songPath, warning).c_str());
        if (span.capped)
            sayCapped();
    }

    // Every output is opened before any is rendered, so that an unwritable one is found at once.
    installOutputCleanup(tool);
    const auto stemPath = [&](int j) { return std::string(stemsDir) + "/" + stemName(j, raw); };
    bool opened = !stemsDir || (makeOutputDir(stemsDir, problem) && checkOldStems(stemsDir, raw, stems, problem));
    for (int j = 1; opened && j < played; j++)
        if (stems >> j & 1)
            opened = openOutput(stemPath(j), problem) != nullptr;
    if (opened && outputPath)
        opened = openOutput(outputPath, problem) != nullptr;
    if (!opened) {
        std::fprintf(stderr, "%s: %s\n", tool, problem.c_str());
        discardOutputs();
        return 1;
    }

    // The stems first, the mix last: a mix to standard output then goes out only when the files are written.
    SoundLevel mixLevel;
    std::vector<int> clippingAlone;
    for (int j = 1; j < played; j++) {
        SoundLevel alone;
        if (!(stems >> j & 1))
            continue;
        if (!writeStream(stemPath(j).c_str(), raw, first, end, ~(uint32_t(1) << j), &alone)) {
            discardOutputs();
            return 1;
        }
        if (alone.clipped)
            clippingAlone.push_back(j);
    }
    // Without stems, the mix's own pass measures what each track would give alone.
    static ChannelPeaks peaks;
    const bool measureTracks = outputPath && !stemsDir && !quiet;
    if (outputPath && !writeStream(outputPath, raw, first, end, silenced, &mixLevel, measureTracks ? &peaks : nullptr,
                                   span.endInPass ? &span : nullptr)) {
        discardOutputs();
        return 1;
    }
    if (span.endInPass && span.capped && !quiet)
        sayCapped();
    if (!publishOutputs(problem)) {
        std::fprintf(stderr, "%s: %s\n", tool, problem.c_str());
        return 1;
    }
    if (!quiet) {
        // The tracks alone are named only to explain a clipping mix.
        if (measureTracks && mixLevel.clipped)
            for (int j = 1; j < played; j++)
                if (!(silenced >> j & 1) && clipsAlone(peaks.peak[j]))
                    clippingAlone.push_back(j);
        reportLevel(outputPath ? &mixLevel : nullptr, clippingAlone);
    }
    return 0;
}
