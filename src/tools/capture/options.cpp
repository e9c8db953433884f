// kusolvanta-capture's command line: what to record, how, and the --help text.
// SPDX-License-Identifier: MIT
#include "options.h"

#include "cli.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

// The text main prints on stdout for --help; the ranges it names are the ones parseOptions
// enforces below (fps 1 to 240, height a multiple of 6 from 120 to 4320, crf 0 to 51, --from and
// --to 0 to 3600).
const char* const captureUsage =
    "usage: kusolvanta-capture [options] --output FILE.mp4|FILE.mkv\n"
    "       kusolvanta-capture [options] --png-sequence DIR\n"
    "\n"
    "Runs the demo's own timeline, effects and synthesizer on a virtual clock and records it\n"
    "frame by frame: video frame f is the demo at f * 1000 / FPS ms (to the nearest ms), drawn\n"
    "after the audio callback has mixed exactly as far as an audio device in time would have.\n"
    "The capture ends where the demo ends. The same build on the same machine gives the same\n"
    "pictures and sound every time.\n"
    "\n"
    "  --output FILE       .mp4: H.264 (yuv420p) with AAC sound; .mkv: H.264 with lossless\n"
    "                      FLAC sound (bit-exact with the demo's audio stream)\n"
    "  --png-sequence DIR  a new (or empty) directory of frame-000000.png ... with the\n"
    "                      soundtrack as soundtrack.wav, instead of a video file\n"
    "  --fps F             frames per second, 1 to 240 (default 60)\n"
    "  --height H          picture height, a multiple of 6 from 120 to 4320 (default 480);\n"
    "                      the width keeps 4:3 (--height 1440 gives 1920x1440). Multiples of\n"
    "                      480 keep sharp pixels, other sizes are scaled smoothly\n"
    "  --seconds S         capture only the first S seconds (default: the whole demo)\n"
    "  --from S, --to S    encode only the demo from S seconds to S seconds (frames from\n"
    "                      S * fps on); the frames before are still drawn, as the picture\n"
    "                      feeds back on itself, so the range looks as in a whole capture\n"
    "  --preset P          x264 preset, ultrafast ... veryslow (default ultrafast; slower\n"
    "                      presets make smaller files but slow the capture down)\n"
    "  --crf N             x264 quality, 0 (lossless) to 51 (default 18)\n"
    "  --reduce-flashes    the demo's fewer-flashes mode (as kusolvanta --reduce-flashes);\n"
    "                      the sound is the same\n"
    "  --song FILE         the demo with this song instead of its own (as kusolvanta --song):\n"
    "                      the scenes change at the song's rows and the capture ends after\n"
    "                      the last scene's row\n"
    "  --scenes FILE       draw these scenes instead of the demo's own (as kusolvanta\n"
    "                      --scenes, the format of kusolvanta-scenes(5)): the capture ends\n"
    "                      where they end\n"
    "  --xvfb              draw on a private Xvfb even when DISPLAY is set\n"
    "  --ffmpeg PROGRAM    the ffmpeg to run (default: ffmpeg from PATH)\n"
    "  --quiet             no progress and no warnings on stderr\n"
    "  --help              show this text; --version (alone) shows the version\n"
    "\n"
    "Display: the demo draws into a 640x480 OpenGL window through SDL. With DISPLAY set it\n"
    "opens there (the window shows nothing; the pictures are read back); without DISPLAY, or\n"
    "with --xvfb, it starts its own Xvfb (Debian package xvfb) on a free display number and\n"
    "stops it at the end, so it runs on machines without a screen. No audio device is opened.\n"
    "Without a GPU, Mesa draws in software (llvmpipe), which takes most of the time;\n"
    "LP_NUM_THREADS sets its threads (default: one per processor). ffmpeg runs at nice 19, in\n"
    "the time the renderer leaves idle. The last lines on stderr say where the time went:\n"
    "soundtrack, rendering, read-back, waiting for ffmpeg, finishing.\n"
    "\n"
    "Needs ffmpeg (Debian package ffmpeg). The output is written under a hidden temporary name\n"
    "beside it and renamed at the end: a failed or interrupted capture leaves nothing under\n"
    "the output name. Progress (frames, frames per second, time left) goes to stderr. Exit\n"
    "status 0 on success, 2 for a bad command line, 1 on any other error, with one line on\n"
    "stderr saying why.\n";

namespace {

// Accepts only a whole base-10 number in [low, high]: "60x" fails on the trailing text, "" fails
// because strtol consumed nothing, and a value beyond long sets errno. On failure `value` is left
// as it was, so the option keeps its default.
bool parseInt(const char* text, int low, int high, int& value)
{
    char* end = nullptr;
    // strtol sets errno only on error, so it is cleared first; a stale value from an earlier call
    // would otherwise reject good input.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno || end == text || *end || v < low || v > high)
        return false;
    value = int(v);
    return true;
}

// The size test comes first because text.size() - n is unsigned and would wrap for a shorter text;
// "a.mp4" with ".mp4" compares from offset 1. The match is case-sensitive.
bool endsWith(const std::string& text, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

}  // namespace

// Returns "" when the command line is usable, else the one line to report. --help sets `help` and
// returns at once, so options after it go unchecked. Fields no option names keep their
// CaptureOptions defaults.
std::string parseOptions(int argc, char** argv, CaptureOptions& options, bool& help)
{
    // Codes start at 256 so none can equal 'h' or the ':' and '?' getopt_long returns for
    // problems. optOutput to optSong follow the order of longOptions, which lets c - optOutput
    // index the entry for the "--name" prefix built below.
    enum { optOutput = 256, optPng, optFps, optHeight, optSeconds, optFrom, optTo, optPreset, optCrf, optReduce,
           optXvfb, optFfmpeg, optQuiet, optSong, optScenes };
    static const option longOptions[] = {
        {"output", required_argument, nullptr, optOutput},  {"png-sequence", required_argument, nullptr, optPng},
        {"fps", required_argument, nullptr, optFps},        {"height", required_argument, nullptr, optHeight},
        {"seconds", required_argument, nullptr, optSeconds}, {"from", required_argument, nullptr, optFrom},
        {"to", required_argument, nullptr, optTo},          {"preset", required_argument, nullptr, optPreset},
        {"crf", required_argument, nullptr, optCrf},        {"reduce-flashes", no_argument, nullptr, optReduce},
        {"xvfb", no_argument, nullptr, optXvfb},            {"ffmpeg", required_argument, nullptr, optFfmpeg},
        {"quiet", no_argument, nullptr, optQuiet},          {"song", required_argument, nullptr, optSong},
        {"scenes", required_argument, nullptr, optScenes},  {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0}};
    bool haveOutput = false, havePng = false;
    // opterr = 0 keeps getopt quiet so optionProblem writes the only message; optind = 1 restarts
    // the scan from argv[1]. The leading ':' in ":h" makes a missing value come back as ':' rather
    // than '?'.
    opterr = 0;
    optind = 1;
    for (int c; (c = getopt_long(argc, argv, ":h", longOptions, nullptr)) != -1;) {
        const char* value = optarg;
        const std::string arg = c >= optOutput && c <= optSong ? std::string("--") + longOptions[c - optOutput].name : "";
        auto needsValue = [&](const char* what) { return arg + " needs " + what; };
        switch (c) {
        case 'h':
            help = true;
            return "";
        case optXvfb:
            options.forceXvfb = true;
            break;
        case optReduce:
            options.reduceFlashes = true;
            break;
        case optQuiet:
            options.progress = false;
            break;
        case optOutput:
        case optPng:
            // An empty value, as in --output=, is refused here; a value left out entirely reaches
            // the default case instead.
            if (!*value)
                return needsValue(c == optOutput ? "a file name" : "a directory name");
            (c == optOutput ? haveOutput : havePng) = true;
            options.outputPath = value;
            break;
        case optFps:
            if (!parseInt(value, 1, 240, options.fps))
                return needsValue("a whole number from 1 to 240");
            break;
        case optHeight:
            // With H a multiple of 6, the width H * 4 / 3 used for scaling is whole and even: 1440
            // gives 1920, while 1441 is refused.
            if (!parseInt(value, 120, 4320, options.height) || options.height % 6 != 0)
                return needsValue("a multiple of 6 from 120 to 4320");
            break;
        case optCrf:
            if (!parseInt(value, 0, 51, options.crf))
                return needsValue("a whole number from 0 to 51");
            break;
        case optSeconds:
            if (!parseToolSeconds(value, options.seconds))
                return needsValue(toolSecondsRange().c_str());
            break;
        case optFrom:
        // The negated range test also refuses NaN, whose comparisons are all false, and "inf"
        // exceeds 3600. A value of 0 is accepted, and the checks after the loop treat --to 0 as
        // not given.
        case optTo: {
            char* end = nullptr;
            double& seconds = c == optFrom ? options.from : options.to;
            seconds = std::strtod(value, &end);
            if (end == value || *end || !(seconds >= 0 && seconds <= 3600))
                return needsValue("a number of seconds from 0 to 3600");
            break;
        }
        case optPreset: {
            static const char* presets[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                            "medium", "slow", "slower", "veryslow"};
            // The preset must equal one of the nine names exactly; "Fast" or "fast " is refused.
            bool known = false;
            for (const char* p : presets)
                known = known || std::strcmp(value, p) == 0;
            if (!known)
                return needsValue("an x264 preset: ultrafast, superfast, veryfast, faster, fast, "
                                  "medium, slow, slower or veryslow");
            options.preset = value;
            break;
        }
        case optSong:
            if (!*value)
                return needsValue("a song file");
            options.songPath = value;
            break;
        case optScenes:
            if (!*value)
                return needsValue("a scene file");
            options.scenesPath = value;
            break;
        case optFfmpeg:
            if (!*value)
                return needsValue("a program");
            options.ffmpeg = value;
            break;
        default:
            // Unknown options, ':' for a missing value and '?' all end here; optionProblem words
            // the line from the code and argv.
            return optionProblem(c, argv, longOptions);
        }
    }
    // getopt_long moves non-options to the end, so any stray word, wherever it stood, is reported
    // here.
    if (optind < argc)
        return "unexpected argument: " + cutText(argv[optind]);
    // Both set where the capture stops (setUp uses --to when it is above 0, else --seconds), so
    // only one may be given.
    if (options.to > 0 && options.seconds > 0)
        return "give --to or --seconds, not both";
    // --to must be strictly later: --from 10 --to 10 is refused, as is --to 5 with --from 10.
    if (options.to > 0 && options.to <= options.from)
        return "--to must come after --from";
    // Fails when neither was given and when both were, so exactly one output kind remains.
    if (haveOutput == havePng)
        return "give exactly one of --output FILE and --png-sequence DIR";
    options.pngSequence = havePng;
    if (haveOutput) {
        // A .mkv name selects FLAC sound for encodeCommand; .mp4 keeps AAC, and anything else,
        // including "x.MP4", is refused.
        if (endsWith(options.outputPath, ".mkv"))
            options.losslessAudio = true;
        else if (!endsWith(options.outputPath, ".mp4"))
            return "--output must end in .mp4 (AAC sound) or .mkv (FLAC sound): " + options.outputPath;
    }
    return "";
}
