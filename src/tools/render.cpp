// kusolvanta-render: plays a song through the demo's own audio callback into a WAV file or the raw device stream.
// SPDX-License-Identifier: MIT
#include "cli.h"
#include "renderspan.h"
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
    "                 it would not write (stems of another run, such as a track now muted),\n"
    "                 so that the stems in DIR always belong together. The stems do not\n"
    "                 add up exactly to the mix: the mix is clipped and truncated to 16 bits\n"
    "                 once, after all the tracks are summed.\n"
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
    "file of the run is left behind (the mix and the stems appear together or not at all);\n"
    "2 for a bad command line, such as a track to mute or solo that the song does not play.\n";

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

// A file being written: under a temporary name beside it until every output of the run is
// complete, so that a failed run leaves none of them. A device or pipe (such as /dev/null) is
// written in place: a rename would replace it by a file.
struct Output {
    std::string path, temp;
    bool inPlace = false;
};

std::vector<Output> outputs;         // written and waiting for their names
std::vector<std::string> madeDirs;   // the folders this run created, innermost last

// Removes what this run wrote or created.
void discardOutputs()
{
    for (const Output& o : outputs)
        if (!o.inPlace)
            unlink(o.temp.c_str());
    outputs.clear();
    for (auto dir = madeDirs.rbegin(); dir != madeDirs.rend(); ++dir)
        rmdir(dir->c_str());
    madeDirs.clear();
}

// Gives every written file its name; false (and nothing left) when one cannot be renamed.
bool publishOutputs()
{
    for (size_t i = 0; i < outputs.size(); i++) {
        const Output& o = outputs[i];
        if (o.inPlace || std::rename(o.temp.c_str(), o.path.c_str()) == 0)
            continue;
        std::fprintf(stderr, "%s: cannot write %s: %s\n", tool, o.path.c_str(), std::strerror(errno));
        for (size_t k = 0; k < i; k++)
            if (!outputs[k].inPlace)
                unlink(outputs[k].path.c_str());
        discardOutputs();
        return false;
    }
    outputs.clear();
    madeDirs.clear();
    return true;
}

// Frames first .. end-1 of the song, with the `silenced` tracks left out, into a file (kept under
// its temporary name, see Output) or stdout; or, with no path, only measured into `level`.
bool writeStream(const char* outputPath, bool raw, int64_t first, int64_t end, uint32_t silenced, SoundLevel* level)
{
    startSong();
    for (int j = 0; j < channelSlots; j++)
        synth.channelMuted[j] = uint8_t(silenced >> j & 1);
    uint8_t scratch[deviceBufferBytes];
    for (int64_t at = 0; at < first; at += deviceBufferFrames)  // silently up to the first frame
        mixFrames(scratch, int32_t(first - at < deviceBufferFrames ? first - at : deviceBufferFrames));
    if (!outputPath)
        return writeSound(nullptr, end - first, raw, {}, 0, level);

    const bool toStdout = std::strcmp(outputPath, "-") == 0;
    struct stat existing;
    Output output;
    output.path = outputPath;
    output.inPlace = toStdout || (stat(outputPath, &existing) == 0 && !S_ISREG(existing.st_mode));
    output.temp = output.inPlace ? output.path : output.path + ".part";
    FILE* out = toStdout ? stdout : std::fopen(output.temp.c_str(), "wb");
    if (!out) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", tool, outputPath, std::strerror(errno));
        return false;
    }
    if (!output.inPlace)
        outputs.push_back(output);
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
    const bool written = writeSound(out, end - first, raw, progress, 0, level) && (toStdout || std::fclose(out) == 0);
    if (reported) {
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        char totals[64];
        std::snprintf(totals, sizeof totals, ", done in %.1f s (%.0fx real time)\n", wall, totalSeconds / wall);
        report(totalSeconds, totals);
    }
    if (!written) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", tool, outputPath, std::strerror(errno));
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

// Makes the stems' folder, with any missing folders above it; false with `error` set.
bool makeStemsDir(const std::string& dir, std::string& error)
{
    struct stat info;
    if (stat(dir.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return true;
        error = "cannot write stems to " + dir + ": it is not a folder";
        return false;
    }
    for (size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
        const std::string part = dir.substr(0, at);
        if (stat(part.c_str(), &info) != 0) {
            if (mkdir(part.c_str(), 0777) != 0) {
                error = "cannot make the folder " + part + ": " + std::strerror(errno);
                return false;
            }
            madeDirs.push_back(part);
        }
        if (at == std::string::npos)
            return true;
    }
}

// Stems of another run in the folder (trackNN files this run would not write) would not fit the
// new ones: the run refuses rather than leave them, or remove a musician's files.
bool checkOldStems(const std::string& dir, bool raw, uint32_t written, std::string& error)
{
    std::string others;
    struct stat info;
    for (int j = 1; j < channelSlots; j++) {
        const std::string name = stemName(j, raw);
        if (!(written >> j & 1) && stat((dir + "/" + name).c_str(), &info) == 0)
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
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc && argv[i + 1][0];
        std::string error;
        if (arg == "--help" || arg == "-h") {
            std::printf(usage, deviceRate, deviceBufferFrames, maxToolSeconds, maxToolSeconds / 3600,
                        songTailCapSeconds, timelineEndBuffers, double(timelineEndBuffers) * deviceBufferFrames / deviceRate);
            return 0;
        } else if (arg == "--version") {
            return printVersion(tool);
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
        // One line: the parser's reason, and the likely mistake behind it that the lint saw.
        const std::string hint =
            refusalHint(songPath ? lintSongFile(songPath) : lintSong(embeddedCopy), synth.songError);
        std::fprintf(stderr, "%s: %s: %s%s\n", tool, songPath ? songPath : "embedded song", synth.songError,
                     hint.c_str());
        return 1;
    }
    if (songPath && !quiet)
        for (const SongWarning& warning : lintSongFile(songPath))
            std::fprintf(stderr, "%s: %s\n", tool, formatSongWarning(songPath, warning).c_str());

    RenderSpan span;
    const std::string spanProblem = chooseRenderSpan(synth, songPath != nullptr, fromRow, toRow, seconds, raw, span);
    if (!spanProblem.empty())
        return failUsage(tool, spanProblem);
    if (span.capped && !quiet)
        std::fprintf(stderr, "%s: %s: its sound still goes on %d s after its last row; the render ends there\n", tool,
                     songPath, songTailCapSeconds);
    const int64_t first = span.first, end = span.end;

    const int played = playedChannels(synth);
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
    if (stemsDir && (!makeStemsDir(stemsDir, problem) || !checkOldStems(stemsDir, raw, stems, problem))) {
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
        if (!writeStream((std::string(stemsDir) + "/" + stemName(j, raw)).c_str(), raw, first, end,
                         ~(uint32_t(1) << j), &alone)) {
            discardOutputs();
            return 1;
        }
        if (alone.clipped)
            clippingAlone.push_back(j);
    }
    if (outputPath && !writeStream(outputPath, raw, first, end, silenced, &mixLevel)) {
        discardOutputs();
        return 1;
    }
    if (!publishOutputs())
        return 1;
    if (!quiet) {
        // The tracks alone are measured only to explain a clipping mix.
        if (outputPath && mixLevel.clipped && !stemsDir)
            for (int j = 1; j < played; j++) {
                SoundLevel alone;
                if (!(silenced >> j & 1) && writeStream(nullptr, raw, first, end, ~(uint32_t(1) << j), &alone) &&
                    alone.clipped)
                    clippingAlone.push_back(j);
            }
        reportLevel(outputPath ? &mixLevel : nullptr, clippingAlone);
    }
    return 0;
}
