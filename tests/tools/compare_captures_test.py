#!/usr/bin/python3
# Tests of scripts/compare-captures.py on small made-up clips whose likeness and brightness are known.
# SPDX-License-Identifier: MIT
# Usage: compare_captures_test.py COMPARER WORKDIR   (needs ffmpeg and python3-numpy)
import os
import re
import subprocess
import sys

import numpy as np

comparer, work = sys.argv[1], sys.argv[2]
os.makedirs(work, exist_ok=True)
W, H, FPS = 320, 240, 30
failures = []


def clip(name, frames, paint):
    """A lossless clip of `frames` frames; paint(f) gives frame f (H x W x 3 uint8)."""
    path = os.path.join(work, name + ".mkv")
    encoder = subprocess.Popen(
        ["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", f"{W}x{H}",
         "-r", str(FPS), "-i", "-", "-c:v", "ffv1", path], stdin=subprocess.PIPE)
    for f in range(frames):
        encoder.stdin.write(paint(f).tobytes())
    encoder.stdin.close()
    assert encoder.wait() == 0, f"ffmpeg could not write {path}"
    return path


def bar(f, level=200, lag=0):
    """A bright vertical bar crossing the picture, `lag` frames late; black, the first frame, is flat."""
    frame = np.zeros((H, W, 3), np.uint8)
    if f > 0:
        x = ((f - lag) * 8) % W
        frame[:, x:x + 24] = level
    return frame


def summary(args):
    """The status, the likeness and the lowest brightness ratio that the comparer prints."""
    run = subprocess.run([comparer] + args, capture_output=True, text=True)
    line = next((line for line in run.stdout.splitlines() if line.startswith("likeness")), "")
    found = re.match(r"likeness (-?[0-9.]+) .* lowest brightness ratio ([0-9.]+) ", line)
    if not found:
        return run.returncode, None, None, run.stdout + run.stderr
    return run.returncode, float(found[1]), float(found[2]), line


seconds = 3 * FPS
reference = clip("reference", seconds, bar)
# level 100 against 200 in sRGB codes is 0.22 of the linear light.
cases = [
    # name, video, status, likeness range, brightness ratio range
    ("the same video", reference, 0, (1.0, 1.0), (1.0, 1.0)),
    # Correlation ignores a dimmer picture of the same shapes; the brightness ratio does not.
    ("the same shapes at half the level", clip("dim", seconds, lambda f: bar(f, 100)), 1, (1.0, 1.0), (0.2, 0.25)),
    # Three frames late, the bar no longer overlaps itself: the likeness falls, the light stays.
    ("the picture late", clip("late", seconds, lambda f: bar(f, lag=3)), 1, (-0.2, 0.1), (0.97, 1.0)),
]
for name, video, status, likeness, brightness in cases:
    code, like, ratio, line = summary([video, reference])
    print(f"-- {name}: status {code}: {line}")
    if code != status or like is None or not (likeness[0] <= like <= likeness[1] and brightness[0] <= ratio <= brightness[1]):
        failures.append(f"{name}: status {code} (expected {status}), likeness in {likeness}, ratio in {brightness}: {line}")
# The floors are the options': the late picture passes when nothing is asked of its likeness.
code, like, ratio, line = summary(["--least-likeness", "-1", os.path.join(work, "late.mkv"), reference])
print(f"-- the picture late, no likeness asked: status {code}")
if code != 0:
    failures.append(f"--least-likeness -1: status {code}: {line}")

# Videos of different lengths, a file that is no video: one line, status 3. No videos: status 2.
short = clip("short", seconds - 5, bar)
notvideo = os.path.join(work, "not-a-video.mkv")
with open(notvideo, "w") as f:
    f.write("not a video\n")
for name, args, status in [("different lengths", [short, reference], 3), ("not a video", [notvideo, reference], 3),
                           ("one video", [reference], 2)]:
    run = subprocess.run([comparer] + args, capture_output=True, text=True)
    print(f"-- {name}: status {run.returncode}: {run.stderr.strip()}")
    if run.returncode != status or len(run.stderr.strip().splitlines()) != 1:
        failures.append(f"{name}: status {run.returncode} (expected {status}), stderr:\n{run.stderr}")

for failure in failures:
    print("FAIL: " + failure)
sys.exit(1 if failures else 0)
