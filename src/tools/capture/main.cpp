// kusolvanta-capture: runs the demo's own timeline and synthesizer on a virtual clock into a video file.
// SPDX-License-Identifier: MIT
#include <GL/gl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cli.h"
#include "display.h"
#include "encoder.h"
#include "frame_queue.h"
#include "options.h"
#include "output_files.h"
#include "process.h"
#include "scene_file.h"
#include "soundtrack.h"
#include "stop_signal.h"
#include "synth.h"
#include "visuals.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Where the time goes, in seconds of wall time unless said otherwise.
struct Timings {
    double soundtrack = 0;             // mixing and writing the soundtrack, before the first picture
    double render = 0, readBack = 0;   // GL thread
    double waitEncoder = 0;            // GL thread blocked because every slot was queued
    double pipeWrites = 0;             // writer thread inside writev (ffmpeg not reading)
    double frameLoop = 0;              // from the first picture until the last one was written
    double encoderFinish = 0;          // ffmpeg finishing after its last picture
};

Visuals visuals;  // the demo's picture state, as the demo keeps it
SceneTimeline sceneFile;  // the timeline of --scenes, when given

// One capture from set-up to finish.
struct Capture {
    CaptureOptions options;
    OutputFiles files;
    Soundtrack soundtrack;
    ChildProcess encoder;
    int encodeLog = -1;
    int64_t first = 0;                 // the first video frame handed to ffmpeg (--from)
    int64_t frames = 0;                // video frames to run, those before `first` drawn only
    int64_t framesRun = 0;             // video frames run
    bool pipeOk = true;
    std::string where, renderer;       // the display and the GL renderer, for the report
    Timings time;
};

int fail(const std::string& message)
{
    std::fprintf(stderr, "kusolvanta-capture: %s\n", message.c_str());
    return stopSignal ? 128 + stopSignal : 1;  // interrupted: the status a shell gives for the signal
}

std::string interruptedMessage()
{
    return std::string("interrupted by ") + stopSignalName() + "; nothing written";
}

std::string ffmpegFailure(int status, int log)
{
    const std::string why = lastLogLine(log);
    return "ffmpeg failed while encoding the pictures (status " + std::to_string(status) + ")" +
           (why.empty() ? std::string() : ": " + why);
}

std::string clockText(double seconds)
{
    const int s = int(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%d:%02d", s / 60, s % 60);
    return text;
}

// The output's temporary files, the soundtrack, the display and a running ffmpeg: "" when all
// are ready, else the line to report.
std::string setUp(Capture& c)
{
    initSynth(deviceRate);
    if (!c.options.songPath.empty()) {
        if (loadSongFile(c.options.songPath.c_str()) < 0)
            return c.options.songPath + ": " + synth.songError;
    } else if (parseSong(embeddedSong) < 0) {
        return std::string("the embedded song is rejected: ") + synth.songError;
    }
    visuals.songRowFrames = synth.state.rowLength;
    char sceneError[320];
    if (!c.options.scenesPath.empty()) {
        if (!loadSceneFile(sceneFile, c.options.scenesPath.c_str(), sceneError, sizeof sceneError))
            return c.options.scenesPath + ": " + sceneError;
        if (c.options.progress)
            printSceneWarnings(stderr, "kusolvanta-capture", c.options.scenesPath.c_str(), sceneFile);
        visuals.timeline = &sceneFile;
    }
    if (!sceneEndForSong(*visuals.timeline, synth, visuals.endRow, sceneError, sizeof sceneError))
        return c.options.scenesPath + ": " + sceneError;

    const int64_t demoFrames = runFrameCount(c.options.fps, visuals.songRowFrames, visuals.endRow);
    const double until = c.options.to > 0 ? c.options.to : c.options.seconds;
    const int64_t wanted = int64_t(std::ceil(until * c.options.fps - 1e-9));
    c.frames = wanted > 0 && wanted < demoFrames ? wanted : demoFrames;
    c.first = int64_t(std::ceil(c.options.from * c.options.fps - 1e-9));
    if (c.first >= c.frames) {
        char message[96];
        std::snprintf(message, sizeof message, "--from %g is at or after the end of what is captured", c.options.from);
        return message;
    }
    std::string error;
    if (!c.files.create(c.options.outputPath, c.options.pngSequence, error))
        return error;

    // The soundtrack spans the video: frame n starts n / fps seconds in, to the nearest audio frame.
    auto audioFrameAt = [&](int64_t frame) { return (frame * deviceRate * 2 + c.options.fps) / (2 * c.options.fps); };
    const auto start = Clock::now();
    if (!writeSoundtrack(c.files.audioTemp(), audioFrameAt(c.first), audioFrameAt(c.frames), c.soundtrack))
        return "cannot write the soundtrack beside " + c.options.outputPath + ": " + std::strerror(errno);
    c.time.soundtrack = secondsSince(start);

    if (!openDisplay(c.options.forceXvfb, error, c.where))
        return stopSignal ? interruptedMessage() : error;
    visuals.reduceFlashes = c.options.reduceFlashes;
    setupTextures(visuals);
    c.renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));

    c.encodeLog = openLogFile();
    const std::vector<std::string> command = encodeCommand(c.options, c.files.audioTemp(), c.files.finalTemp());
    if (!startProcess(command, true, c.encodeLog, {}, encoderNiceness, c.encoder)) {
        closeDisplay();
        return "cannot start " + c.options.ffmpeg + ": " + std::strerror(errno);
    }
    return "";
}

// One video frame: the picture the demo shows at its time, into a queue slot. False when nothing
// new was drawn (the slot then still holds what it held).
bool drawFrame(Visuals& v, int64_t ms, const HeardAudio& audio, uint8_t* slot, Timings& time)
{
    auto t = Clock::now();
    if (!renderFrameAt(v, int(ms), audio.frames, audio.level))
        return false;
    glFinish();
    time.render += secondsSince(t);
    t = Clock::now();
    glReadPixels(0, 0, viewWidth, viewHeight, GL_BGRA, GL_UNSIGNED_BYTE, slot);
    time.readBack += secondsSince(t);
    return true;
}

void reportProgress(const Capture& c, Clock::time_point start, bool interactive)
{
    const double fps = double(c.framesRun) / secondsSince(start);
    const int64_t left = c.frames - c.framesRun;
    std::fprintf(stderr, "%skusolvanta-capture: frame %lld of %lld, %.1f fps, %s left%s", interactive ? "\r" : "",
                 (long long)c.framesRun, (long long)c.frames, fps, clockText(double(left) / fps).c_str(),
                 interactive ? "  " : "\n");
}

// Every picture of the run, in order, into ffmpeg's pipe.
void frameLoop(Capture& c)
{
    const auto start = Clock::now();
    auto lastReport = start;
    const bool interactive = isatty(STDERR_FILENO);
    bool anyDrawn = false;
    FrameQueue queue(c.encoder.stdinFd, encoderTakesYuv(c.options));
    HeardAudio audio;
    while (c.framesRun < c.frames && !stopSignal) {
        const int64_t ms = frameMs(c.framesRun, c.options.fps);
        heardAudioAt(c.soundtrack, ms, audio);
        if (c.framesRun < c.first) {
            // Before the range: drawn for the feedback picture, neither read back nor encoded.
            const auto t = Clock::now();
            anyDrawn = renderFrameAt(visuals, int(ms), audio.frames, audio.level) || anyDrawn;
            c.time.render += secondsSince(t);
            c.framesRun++;
            continue;
        }
        uint8_t* slot = queue.acquire(c.time.waitEncoder);
        const bool drawn = drawFrame(visuals, ms, audio, slot, c.time);
        if (!drawn && !anyDrawn)
            std::memset(slot, 0, FrameQueue::frameBytes);  // before the first picture the screen is black
        else if (!drawn && c.framesRun == c.first)  // the last picture is still in the frame buffer
            glReadPixels(0, 0, viewWidth, viewHeight, GL_BGRA, GL_UNSIGNED_BYTE, slot);
        // An undrawn frame shows the last picture again, as a display would.
        c.pipeOk = queue.submit(!drawn && anyDrawn && c.framesRun > c.first);
        anyDrawn = anyDrawn || drawn;
        c.framesRun++;
        if (!c.pipeOk || (drawn && visuals.framesPastEnd > 0))
            break;
        if (c.options.progress && Clock::now() - lastReport > std::chrono::milliseconds(interactive ? 250 : 10000)) {
            lastReport = Clock::now();
            reportProgress(c, start, interactive);
        }
    }
    c.pipeOk = queue.close() && c.pipeOk;
    c.time.pipeWrites = queue.writeSeconds();
    c.time.frameLoop = secondsSince(start);
    if (c.options.progress && interactive)
        std::fputc('\n', stderr);
}

// ffmpeg's end, the checks, and the output under its name.
int finish(Capture& c, Clock::time_point start)
{
    const auto t = Clock::now();
    const int encodeStatus = finishProcess(c.encoder);
    c.time.encoderFinish = secondsSince(t);
    closeDisplay();

    if (stopSignal)
        return fail(interruptedMessage());
    if (encodeStatus != 0 || !c.pipeOk)
        return fail(ffmpegFailure(encodeStatus, c.encodeLog));
    // The soundtrack was cut to the run's length before the first picture.
    if (c.framesRun != c.frames)
        return fail("the demo ended after " + std::to_string(c.framesRun) + " frames, not " + std::to_string(c.frames));
    std::string error;
    if (!c.files.publish(error))
        return fail(error);

    if (c.options.progress) {
        const double total = secondsSince(start);
        const double videoSeconds = double(c.framesRun) / c.options.fps;
        const Timings& time = c.time;
        std::fprintf(stderr,
                     "kusolvanta-capture: %lld frames (%.2f s of demo) in %.1f s, %.2fx real time, on %s (%s)\n"
                     "kusolvanta-capture: soundtrack %.1f s; frames %.1f s: rendering %.1f s, read-back %.1f s, "
                     "waiting for ffmpeg %.1f s, pipe writes %.1f s; ffmpeg finishing %.1f s\n",
                     (long long)c.framesRun, videoSeconds, total, videoSeconds / total, c.where.c_str(),
                     c.renderer.c_str(), time.soundtrack, time.frameLoop, time.render, time.readBack,
                     time.waitEncoder, time.pipeWrites, time.encoderFinish);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    runAsChildStarter(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
        return printVersion("kusolvanta-capture");
    Capture capture;
    bool help = false;
    const std::string problem = parseOptions(argc, argv, capture.options, help);
    if (help) {
        std::fputs(captureUsage, stdout);
        return 0;
    }
    if (!problem.empty())
        return failUsage("kusolvanta-capture", problem);

    const std::string ffmpegPath = findProgram(capture.options.ffmpeg);
    if (ffmpegPath.empty())
        return fail("cannot find " + capture.options.ffmpeg +
                    ": install Debian's ffmpeg package or name one with --ffmpeg");
    capture.options.ffmpeg = ffmpegPath;

    // Before SDL_Init, so that SDL keeps them: Ctrl+C stops the capture and removes its files.
    installStopHandlers();
    signal(SIGPIPE, SIG_IGN);

    const auto start = Clock::now();
    const std::string error = setUp(capture);
    if (!error.empty())
        return fail(error);
    frameLoop(capture);
    return finish(capture, start);
}
