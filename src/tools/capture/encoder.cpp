// kusolvanta-capture's ffmpeg run: pictures from our pipe and the soundtrack file into the output, in one pass.
// SPDX-License-Identifier: MIT
#include "encoder.h"

namespace {

// Integer factors keep the demo's pixels sharp; other sizes get a smooth filter.
std::string scaleFilter(int height)
{
    const int width = height * 4 / 3;
    const char* flags = height % viewHeight == 0 ? "neighbor" : "lanczos";
    return "scale=" + std::to_string(width) + ":" + std::to_string(height) + ":flags=" + flags;
}

}  // namespace

bool encoderTakesYuv(const CaptureOptions& options)
{
    return !options.pngSequence && options.height == viewHeight;
}

std::vector<std::string> encodeCommand(const CaptureOptions& options, const std::string& soundtrack,
                                       const std::string& target)
{
    const std::string size = std::to_string(viewWidth) + "x" + std::to_string(viewHeight);
    const char* pictures = encoderTakesYuv(options) ? "yuv420p" : "bgr0";
    std::vector<std::string> cmd = {options.ffmpeg, "-hide_banner", "-nostats", "-loglevel", "error",
                                    "-f", "rawvideo", "-pix_fmt", pictures, "-s", size,
                                    "-framerate", std::to_string(options.fps), "-i", "pipe:0"};
    if (!options.pngSequence)
        cmd.insert(cmd.end(), {"-i", soundtrack, "-map", "0:v:0", "-map", "1:a:0"});
    if (options.height != viewHeight)
        cmd.insert(cmd.end(), {"-vf", scaleFilter(options.height)});
    if (options.pngSequence) {
        cmd.insert(cmd.end(), {"-pix_fmt", "rgb24", "-f", "image2", "-start_number", "0", "-y",
                               target + "/frame-%06d.png"});
        return cmd;
    }
    // One x264 thread: its frame threads cost a tenth more processor time, and one keeps up with a
    // renderer many times faster than software GL.
    cmd.insert(cmd.end(), {"-c:v", "libx264", "-threads", "1", "-preset", options.preset, "-crf",
                           std::to_string(options.crf), "-pix_fmt", "yuv420p"});
    if (options.losslessAudio) {
        cmd.insert(cmd.end(), {"-c:a", "flac", "-f", "matroska"});
    } else {
        // The fast coder: at this rate it sounds as good as the default one, at a fifth of its time.
        cmd.insert(cmd.end(), {"-c:a", "aac", "-aac_coder", "fast", "-b:a", "256k", "-f", "mp4", "-movflags",
                               "+faststart"});
    }
    cmd.insert(cmd.end(), {"-y", target});
    return cmd;
}
