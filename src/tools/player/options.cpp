// kusolvanta-play's command line: what to play and how, and the --help text.
// SPDX-License-Identifier: MIT
#include "options.h"

#include "cli.h"
#include "tracklist.h"

#include "synth.h"

namespace {

// The text is a printf format: its two %d take deviceRate and deviceBufferFrames, so a literal
// percent sign in it would have to be doubled.
const char* const playerUsage =
    "usage: kusolvanta-play [options] SONG.txt\n"
    "\n"
    "Plays a song through the audio device exactly as the demo's audio thread does (%d Hz,\n"
    "stereo, 16-bit, buffers of %d frames). A row is the song's row (0.12 s at 125 bpm),\n"
    "numbered from 0.\n"
    "\n"
    "  --from ROW     start at that row, exactly as the whole song would sound there\n"
    "  --loop A:B     play rows A to B-1 again and again, each pass the same to the bit\n"
    "                 (starts at A unless --from says otherwise)\n"
    "  --mute LIST    leave these tracks out of the mix (e.g. 1,3); they keep running\n"
    "  --solo LIST    leave every other track out of the mix (a track the song does not\n"
    "                 play is refused)\n"
    "  --watch        read the song again whenever it is saved; a song that parses takes\n"
    "                 over where you are listening, as soon as its sound there is known\n"
    "  --seconds S    stop after S seconds of sound. Without it a song whose tracks all end\n"
    "                 (no loop) stops at its own end, as kusolvanta-render's default length:\n"
    "                 its last row, then its sound died away (unless a loop holds it)\n"
    "  --no-ui        no terminal screen: a status line each second on standard error\n"
    "  --quiet        neither screen nor status lines, only errors and the song's messages\n"
    "  --help         show this text; --version shows the version\n"
    "\n"
    "Rows and bars count from 0, on the screen as on the command line. Keys: space pause/resume,\n"
    "left/right one bar (16 rows) back/forward, g and a number (Enter) go to that bar, [ and ]\n"
    "the loop's start and end at the start and end of the bar playing, l loop this bar, \\ no\n"
    "loop, 1-9 and 0 mute tracks 1-10, m or s and a track number (Enter) mute or solo any track\n"
    "(s again: no solo), v the tracker view (each track's rows around the one heard), PgUp/PgDn\n"
    "scroll the messages, r reload, q quit.\n"
    "\n"
    "SDL_AUDIODRIVER chooses the output, e.g. SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=out.raw\n"
    "records the exact stream.\n";

}  // namespace

// Reports under this program's name and returns the status that failUsage gives.
int failUsage(const std::string& message)
{
    return failUsage("kusolvanta-play", message);
}

bool parseOptions(int argc, char** argv, Options& o, int& status)
{
    // Long-only options take codes from 256 up, so none can equal a one-character code that
    // getopt_long returns, such as 'h', '?' or ':'.
    enum { optFrom = 256, optLoop, optMute, optSolo, optWatch, optSeconds, optNoUi, optQuiet, optVersion };
    static const option longOptions[] = {
        {"from", required_argument, nullptr, optFrom},       {"loop", required_argument, nullptr, optLoop},
        {"mute", required_argument, nullptr, optMute},       {"solo", required_argument, nullptr, optSolo},
        {"watch", no_argument, nullptr, optWatch},           {"seconds", required_argument, nullptr, optSeconds},
        {"no-ui", no_argument, nullptr, optNoUi},            {"quiet", no_argument, nullptr, optQuiet},
        {"help", no_argument, nullptr, 'h'},                 {"version", no_argument, nullptr, optVersion},
        {nullptr, 0, nullptr, 0}};
    // opterr = 0 keeps getopt_long from printing its own messages. The leading ':' in ":h" makes a
    // missing argument come back as ':' instead of '?'. Both of these, and any unknown option,
    // reach the default case, where optionProblem words the one report.
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, ":h", longOptions, nullptr)) != -1;) {
        // Only parseTrackList fills this, with the reason a list was refused.
        std::string error;
        switch (c) {
        case 'h':
            std::printf(playerUsage, deviceRate, deviceBufferFrames);
            // false with status 0: main returns at once, successfully, after the help text.
            status = 0;
            return false;
        case optVersion:
            // printVersion's result becomes the exit status.
            status = printVersion("kusolvanta-play");
            return false;
        case optWatch:
            o.watch = true;
            break;
        case optQuiet:
            o.quiet = true;
            break;
        case optNoUi:
            o.noUi = true;
            break;
        case optFrom:
            // Each bad value ends parsing at the first error. The comma expression stores
            // failUsage's status and then returns false.
            if (!parseRowNumber(optarg, o.from))
                return status = failUsage("--from needs a whole row number from 0"), false;
            break;
        case optLoop:
            // The message names the rule: A must lie below B.
            if (!parseRowRange(optarg, o.loopStart, o.loopEnd))
                return status = failUsage("--loop needs rows A:B with A below B"), false;
            break;
        case optMute:
        case optSolo:
            // --mute and --solo share one parser, and each fills its own mask in o.
            if (!parseTrackList(optarg, c == optMute ? o.muted : o.solo, error))
                return status = failUsage(std::string(c == optMute ? "--mute: " : "--solo: ") + error), false;
            break;
        case optSeconds:
            // The accepted range comes from toolSecondsRange, so the message and the check state
            // the same bounds.
            if (!parseToolSeconds(optarg, o.seconds))
                return status = failUsage("--seconds needs " + toolSecondsRange()), false;
            break;
        default:
            // Also reached for '?' and ':', so an unknown option and a missing argument are
            // reported the same way.
            return status = failUsage(optionProblem(c, argv, longOptions)), false;
        }
    }
    // After the options, optind points at the first operand, and exactly one must be there. A
    // second is named, shortened by cutText, in the report.
    if (optind == argc)
        return status = failUsage("no song given"), false;
    if (optind + 1 < argc)
        return status = failUsage("one song at a time: " + cutText(argv[optind + 1])), false;
    o.songPath = argv[optind];
    // An empty argument ("") is refused here, before any attempt to read the song.
    if (o.songPath.empty())
        return status = failUsage("the song's file name is empty"), false;
    return true;
}
