#!/usr/bin/python3
# Photosensitivity check of a video: flashes per second against the WCAG 2.3.1 thresholds.
# SPDX-License-Identifier: MIT
"""usage: scripts/flash-analysis.py [--quiet] [--windows FILE] VIDEO

Counts the flashes of a video (a capture of the demo: kusolvanta-capture --crf 0 --output
demo.mkv) and checks them against the general flash and red flash thresholds of WCAG 2.3.1:
no more than three flashes in any one second, unless what flashes covers no more than 25 % of
any 10-degree visual field. --quiet prints the verdict alone. --windows FILE writes the
seconds above the thresholds as data/flash-windows.txt keeps them, from which the build makes
the demo's warnings: one line per window, "general" or "red", its first and last second (each
end rounded to a whole second; a window shorter than that is one second, its first; windows
that touch or lie one second apart are one). scripts/compare-captures.py measures what a
fewer-flashes capture keeps of the plain one.

How it counts. Frames are read through ffmpeg at 320x240 (each analysis pixel the mean of a
patch of the picture). For every pixel it follows:
  - relative luminance L (sRGB decoded to linear light, 0.2126 R + 0.7152 G + 0.0722 B); a
    transition is a rise or fall of L by 0.1 or more from the last turning point, where the
    darker side is below 0.8;
  - the red value (R - G - B) * 320 of linear R, G, B where R / (R + G + B) >= 0.8 (a saturated
    red), else 0; a red transition is a change of it by more than 20.
A flash is a pair of opposing transitions, so a pixel shows (transitions in the second) // 2
flashes. A 10-degree field is a third of the picture's width by a third of its height (341x256
of a 1024x768 screen, the picture filling the screen: the closest viewing). A second fails when
the pixels with more than three flashes in it cover more than 25 % of some such field; every
window of one second (starting at any frame) is checked.

Per second of the video it prints, for general and red flashes: "flashes", the most flashes
that more than 25 % of some field shows; "flashing", the share of the picture with at least one
flash; "field>3", the largest share of a field with more than three. Then the verdict.

Exit status: 0 within the thresholds, 1 above them, 2 for a bad command line, 3 when the video
cannot be read (one line on stderr).
"""
import json
import os
import subprocess
import sys

import numpy as np

WIDTH, HEIGHT = 320, 240
FIELD_W, FIELD_H = WIDTH // 3, HEIGHT // 3
FIELD_SHARE = 0.25
MAX_FLASHES = 3
LUMINANCE_STEP = 0.1
DARK_BELOW = 0.8
RED_RATIO = 0.8
RED_STEP = 20.0


def die(message, status):
    sys.stderr.write(f"flash-analysis: {message}\n")
    sys.exit(status)


def frame_rate(path):
    probe = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=r_frame_rate",
         "-of", "json", path], capture_output=True, text=True)
    if probe.returncode != 0:
        lines = probe.stderr.strip().splitlines()
        die(f"cannot read {path}: {lines[-1] if lines else 'ffprobe failed'}", 3)
    streams = json.loads(probe.stdout).get("streams", [])
    if not streams:
        die(f"cannot read {path}: no video stream", 3)
    num, den = streams[0]["r_frame_rate"].split("/")
    return int(num) / int(den)


# sRGB code value to linear light.
_code = np.arange(256) / 255.0
LINEAR = np.where(_code <= 0.04045, _code / 12.92, ((_code + 0.055) / 1.055) ** 2.4).astype(np.float32)


def frame_codes(path):
    """Yields the video's frames as 240x320x3 uint8 arrays of sRGB code values."""
    decoder = subprocess.Popen(
        ["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-an", "-vf", f"scale={WIDTH}:{HEIGHT}:flags=area",
         "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    size = WIDTH * HEIGHT * 3
    while True:
        data = decoder.stdout.read(size)
        if len(data) < size:
            break
        yield np.frombuffer(data, np.uint8).reshape(HEIGHT, WIDTH, 3)
    error = decoder.stderr.read().decode(errors="replace").strip()
    if decoder.wait() != 0:
        die(f"cannot read {path}: {error.splitlines()[-1] if error else 'ffmpeg failed'}", 3)


def frames(path):
    """Yields the video's frames as 240x320x3 float32 arrays of linear R, G, B."""
    for codes in frame_codes(path):
        yield LINEAR[codes]


class Transitions:
    """Per pixel: counts the opposing changes of a value by `step` or more (see the docstring)."""

    def __init__(self, first, step, dark_limit):
        self.low = first.copy()
        self.high = first.copy()
        self.direction = np.zeros(first.shape, np.int8)
        self.step = step
        self.dark_limit = dark_limit

    def update(self, value):
        rise = (value - self.low >= self.step) & (self.direction != 1)
        fall = (self.high - value >= self.step) & (self.direction != -1)
        if self.dark_limit is not None:
            rise &= self.low < self.dark_limit
            fall &= value < self.dark_limit
        turned = rise | fall
        self.direction[rise] = 1
        self.direction[fall] = -1
        self.low = np.where(turned, value, np.minimum(self.low, value))
        self.high = np.where(turned, value, np.maximum(self.high, value))
        return turned


def largest_field_share(mask):
    """The largest share of any 10-degree field that `mask` covers."""
    table = np.zeros((HEIGHT + 1, WIDTH + 1), np.int32)
    table[1:, 1:] = mask.cumsum(0, dtype=np.int32).cumsum(1, dtype=np.int32)
    sums = (table[FIELD_H:, FIELD_W:] - table[:-FIELD_H, FIELD_W:]
            - table[FIELD_H:, :-FIELD_W] + table[:-FIELD_H, :-FIELD_W])
    return sums.max() / (FIELD_W * FIELD_H)


def counted_flashes(flashes):
    """The most flashes that more than FIELD_SHARE of some field shows."""
    n = 0
    while n < flashes.max() and largest_field_share(flashes >= n + 1) > FIELD_SHARE:
        n += 1
    return n


def analyse(path):
    fps = frame_rate(path)
    window = max(1, round(fps))
    kinds = ("general", "red")
    history = {kind: [] for kind in kinds}      # the last `window` frames' transition maps
    counts = {kind: np.zeros((HEIGHT, WIDTH), np.int32) for kind in kinds}
    trackers = None
    seconds = []                                 # per whole second: {kind: (flashes, flashing, field>3)}
    failing = {kind: [] for kind in kinds}       # start times (s) of windows above the threshold
    total = 0
    for index, rgb in enumerate(frames(path)):
        luminance = rgb @ np.array([0.2126, 0.7152, 0.0722], np.float32)
        red_ratio = rgb[..., 0] / np.maximum(rgb.sum(axis=2), 1e-6)
        red = np.where(red_ratio >= RED_RATIO, (rgb[..., 0] - rgb[..., 1] - rgb[..., 2]) * 320, 0)
        values = {"general": luminance, "red": red.astype(np.float32)}
        if trackers is None:
            trackers = {"general": Transitions(luminance, LUMINANCE_STEP, DARK_BELOW),
                        "red": Transitions(values["red"], RED_STEP, None)}
            turned = {kind: np.zeros((HEIGHT, WIDTH), bool) for kind in kinds}
        else:
            turned = {kind: trackers[kind].update(values[kind]) for kind in kinds}
        for kind in kinds:
            history[kind].append(turned[kind])
            counts[kind] += turned[kind]
            if len(history[kind]) > window:
                counts[kind] -= history[kind].pop(0)
        total = index + 1
        if total < window:
            continue
        start = (total - window) / fps
        report = {}
        reporting = (total - window) % window == 0
        for kind in kinds:
            flashes = counts[kind] // 2
            over_mask = flashes > MAX_FLASHES
            # Fewer such pixels than a quarter of a field cannot cover a quarter of one: the
            # fields are counted only when they could fail or a report shows the share.
            if not reporting and over_mask.sum() <= FIELD_SHARE * FIELD_W * FIELD_H:
                continue
            over = largest_field_share(over_mask)
            if over > FIELD_SHARE:
                failing[kind].append(start)
            if reporting:
                report[kind] = (counted_flashes(flashes), float((flashes > 0).mean()), over)
        if report:
            seconds.append(report)
    if total == 0:
        die(f"cannot read {path}: no frames", 3)
    return fps, total, seconds, failing


def merged_windows(starts, fps):
    """Start times of failing one-second windows, merged into the [start, end] seconds they cover."""
    merged = []
    for start in starts:
        end = start + 1
        if merged and start <= merged[-1][1] + 1 / fps:
            merged[-1][1] = end
        else:
            merged.append([start, end])
    return merged


def spans(starts, fps):
    return ", ".join(f"{a:.2f}-{b:.2f} s" for a, b in merged_windows(starts, fps))


WINDOWS_HEADER = """\
# The seconds of the demo in which its flashes exceed the thresholds of WCAG 2.3.1, measured with
# its own song: KIND FIRST LAST (whole seconds; FIRST = LAST for a single second). Written by
# scripts/flash-analysis.py --windows from a capture of the demo; the build makes the warnings of
# --help, the manual page, the launcher, the AppStream text and the web page from it.
# SPDX-License-Identifier: MIT
"""


def whole_seconds(starts, fps):
    """The failing windows' spans as whole seconds [first, last], merged where one second apart."""
    seconds = []
    for a, b in merged_windows(starts, fps):
        first, last = round(a), round(b)
        if last - first <= 1:
            last = first
        if seconds and first <= seconds[-1][1] + 1:
            seconds[-1][1] = max(seconds[-1][1], last)
        else:
            seconds.append([first, last])
    return seconds


def windows_text(failing, fps):
    lines = [f"{kind} {first} {last}\n" for kind in ("general", "red")
             for first, last in whole_seconds(failing[kind], fps)]
    return WINDOWS_HEADER + "".join(lines)


def main(argv):
    quiet = False
    windows_path = None
    paths = []
    args = iter(argv)
    for arg in args:
        if arg in ("-h", "--help"):
            print(__doc__.strip())
            return 0
        if arg == "--quiet":
            quiet = True
        elif arg == "--windows" or arg.startswith("--windows="):
            windows_path = arg.partition("=")[2] if "=" in arg else next(args, "")
            if not windows_path:
                sys.stderr.write("flash-analysis: --windows needs a file (try --help)\n")
                return 2
        elif arg.startswith("-"):
            sys.stderr.write(f"flash-analysis: unknown option {arg} (try --help)\n")
            return 2
        else:
            paths.append(arg)
    if len(paths) != 1:
        sys.stderr.write("flash-analysis: expected one video (try --help)\n")
        return 2
    fps, total, seconds, failing = analyse(paths[0])
    if windows_path:
        try:
            with open(windows_path + ".new", "w") as f:
                f.write(windows_text(failing, fps))
            os.replace(windows_path + ".new", windows_path)
        except OSError as e:
            die(f"cannot write {windows_path}: {e.strerror}", 3)
    if not quiet:
        print(f"{paths[0]}: {total} frames at {fps:g} fps ({total / fps:.2f} s), analysed at {WIDTH}x{HEIGHT}")
        print("second   general: flashes flashing field>3     red: flashes flashing field>3")
        for second, report in enumerate(seconds):
            general, red = report["general"], report["red"]
            print(f"{second:6d}   {general[0]:16d} {general[1]:8.1%} {general[2]:7.1%}"
                  f"   {red[0]:13d} {red[1]:8.1%} {red[2]:7.1%}")
    above = [f"{kind} flashes above the threshold in {spans(failing[kind], fps)}"
             for kind in ("general", "red") if failing[kind]]
    if above:
        print("FAIL: " + "; ".join(above))
        return 1
    print("PASS: no more than three general or red flashes in any one second over more than "
          "25 % of a 10-degree field")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
