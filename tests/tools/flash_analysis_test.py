#!/usr/bin/python3
# Tests of scripts/flash-analysis.py on small made-up clips with known flashes.
# SPDX-License-Identifier: MIT
# Usage: flash_analysis_test.py ANALYSER WORKDIR   (needs ffmpeg and python3-numpy)
import os
import subprocess
import sys

import numpy as np

analyser, work = sys.argv[1], sys.argv[2]
os.makedirs(work, exist_ok=True)
W, H, FPS = 320, 240, 60
failures = []


def clip(name, seconds, colour_at):
    """Writes a lossless 60 fps clip; colour_at(t, frame) paints frame (H x W x 3 uint8) at time t."""
    path = os.path.join(work, name + ".mkv")
    encoder = subprocess.Popen(
        ["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", f"{W}x{H}",
         "-r", str(FPS), "-i", "-", "-c:v", "ffv1", path], stdin=subprocess.PIPE)
    for f in range(seconds * FPS):
        frame = np.zeros((H, W, 3), np.uint8)
        colour_at(f / FPS, frame)
        encoder.stdin.write(frame.tobytes())
    encoder.stdin.close()
    assert encoder.wait() == 0, f"ffmpeg could not write {path}"
    return path


def square_wave(hz, t):
    return int(t * hz * 2) % 2 == 1


def flashing(hz, colour, region=(slice(None), slice(None)), background=(0, 0, 0)):
    def paint(t, frame):
        frame[...] = background
        if square_wave(hz, t):
            frame[region] = colour
    return paint


def fade(t, frame):
    # Black to white and back over 3 s: one rise and one fall, a single flash.
    frame[...] = int(255 * (1 - abs(t / 1.5 - 1)))


def expect(name, path, status, line_pattern=None):
    run = subprocess.run([analyser, path], capture_output=True, text=True)
    verdict = run.stdout.strip().splitlines()[-1] if run.stdout.strip() else run.stderr.strip()
    ok = run.returncode == status and (line_pattern is None or line_pattern in run.stdout)
    print(f"-- {name}: status {run.returncode}: {verdict}")
    if not ok:
        failures.append(f"{name}: status {run.returncode} (expected {status}); output:\n{run.stdout}{run.stderr}")
    return run.stdout


# A 10-degree field is a third of the picture each way (106x80 here); 25 % of it is 2120 pixels.
small = (slice(100, 130), slice(140, 180))          # 30x40 = 1200 pixels, 14 % of a field
large = (slice(0, 120), slice(0, 160))              # a quarter of the picture: whole fields
# Saturated red and a grey of nearly the same luminance (0.123 and 0.114): only the red rule sees it.
red, grey = (200, 0, 0), (95, 95, 95)

cases = [
    # name, painter, expected status, a text the report must contain
    ("5 Hz full-screen flash", flashing(5, (255, 255, 255)), 1, "general flashes above the threshold"),
    ("4 Hz flash on a quarter of the picture", flashing(4, (255, 255, 255), large), 1, "general flashes"),
    ("2 Hz full-screen flash", flashing(2, (255, 255, 255)), 0, None),
    ("3 Hz full-screen flash", flashing(3, (255, 255, 255)), 0, None),
    ("slow fade", fade, 0, None),
    ("5 Hz flash on a small square", flashing(5, (255, 255, 255), small), 0, None),
    ("5 Hz flash between light greys (L 0.8 and up)", flashing(5, (255, 255, 255), background=(235, 235, 235)), 0, None),
    ("5 Hz red flash at equal luminance", flashing(5, red, background=grey), 1, "red flashes above"),
]
for name, painter, status, text in cases:
    expect(name, clip(name.replace(" ", "-"), 3, painter), status, text)

# The per-second table counts what it sees: a 5 Hz full-screen flash is five flashes a second
# (the first second has one change fewer: its first frame has nothing before it).
table = expect("per-second counts", os.path.join(work, "5-Hz-full-screen-flash.mkv"), 1)
rows = [line.split() for line in table.splitlines() if line.strip()[:1].isdigit()]
if len(rows) != 3 or any(row[1] != "5" or row[2] != "100.0%" for row in rows[1:]):
    failures.append(f"per-second counts: expected 5 flashes over 100.0 % each second:\n{table}")

# --windows writes the seconds above the thresholds in the form data/flash-windows.txt keeps:
# white flashes for 1-4 s and red ones for 6-7 s of an 8 s clip (one second: "red 6 6").
def two_windows(t, frame):
    frame[...] = grey if 6 <= t < 7 else 0
    if (1 <= t < 4 and square_wave(5, t)):
        frame[...] = 255
    if 6 <= t < 7 and square_wave(5, t):
        frame[...] = red


windows = os.path.join(work, "windows.txt")
run = subprocess.run([analyser, "--quiet", "--windows", windows, clip("two-windows", 8, two_windows)],
                     capture_output=True, text=True)
written = open(windows).read() if os.path.exists(windows) else ""
lines = [line for line in written.splitlines() if not line.startswith("#")]
print(f"-- windows: status {run.returncode}: {lines}")
if run.returncode != 1 or lines != ["general 1 4", "red 6 6"] or "SPDX-License-Identifier" not in written:
    failures.append(f"--windows: status {run.returncode}, wrote:\n{written}{run.stderr}")

# Bad input: one line and status 3; an unknown option: status 2.
bad = os.path.join(work, "not-a-video.mkv")
with open(bad, "w") as f:
    f.write("not a video\n")
run = subprocess.run([analyser, bad], capture_output=True, text=True)
print(f"-- not a video: status {run.returncode}: {run.stderr.strip()}")
if run.returncode != 3 or len(run.stderr.strip().splitlines()) != 1:
    failures.append(f"not a video: status {run.returncode}, stderr {run.stderr!r}")
run = subprocess.run([analyser, "--frobnicate", bad], capture_output=True, text=True)
if run.returncode != 2 or len(run.stderr.strip().splitlines()) != 1:
    failures.append(f"unknown option: status {run.returncode}, stderr {run.stderr!r}")

if failures:
    print("FAIL:\n" + "\n".join(failures), file=sys.stderr)
    sys.exit(1)
print("-- ok")
