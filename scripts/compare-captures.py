#!/usr/bin/python3
# How much a fewer-flashes capture of the demo keeps of the plain one: likeness and brightness.
# SPDX-License-Identifier: MIT
"""usage: scripts/compare-captures.py [--window S] [--least-likeness L] [--least-brightness B]
                                   VIDEO REFERENCE

Compares two captures of the demo at the same frame rate, made to show what the fewer-flashes
mode keeps of the plain one (kusolvanta-capture --reduce-flashes against a plain capture):

  likeness    at 10 frames a second (the frame nearest each tenth of a second), the correlation
              of the two pictures' grey levels (BT.601 luma of the sRGB values) at 160x120,
              averaged over the run: 1 for the same picture, lower where the picture is
              softened, smeared or late. Pictures without any contrast (all one grey, as the
              black first frame) are left out.
  brightness  the mean relative luminance of VIDEO over that of REFERENCE (the quantity that
              scripts/flash-analysis.py judges flashes by, averaged over the picture), for
              every window of S seconds (default 10; the last one may be shorter).

Prints a line per window (both means, their ratio, the window's likeness), then the likeness
of the whole run and the lowest brightness ratio. Exit status: 0 when the likeness is at least
L (default 0.95) and every window's brightness ratio at least B (default 0.95), 1 when either
is below, 2 for a bad command line, 3 when a video cannot be read or the two differ in length.
"""
import argparse
import itertools
import os
import runpy
import sys

import numpy as np

LUMA = np.array([0.299, 0.587, 0.114])
LUMINANCE = np.array([0.2126, 0.7152, 0.0722], np.float32)
SAMPLES_PER_SECOND = 10


def load_analyser():
    """scripts/flash-analysis.py's functions (its file name is no module name)."""
    return runpy.run_path(os.path.join(os.path.dirname(os.path.abspath(__file__)), "flash-analysis.py"))


def grey(codes):
    """The 160x120 grey picture of a 320x240 frame of sRGB codes: luma, then 2x2 means."""
    luma = codes @ LUMA
    height, width = luma.shape
    return luma.reshape(height // 2, 2, width // 2, 2).mean(axis=(1, 3))


def correlation(a, b):
    """Pearson correlation of two pictures; None when either has no contrast."""
    a = a.ravel() - a.mean()
    b = b.ravel() - b.mean()
    scale = np.sqrt((a * a).sum() * (b * b).sum())
    return float((a * b).sum() / scale) if scale > 0 else None


def compare(analyser, video, reference, window):
    """Per window: (video's mean luminance, reference's, likenesses of its samples)."""
    fps = analyser["frame_rate"](video)
    if abs(analyser["frame_rate"](reference) - fps) > 1e-9:
        sys.stderr.write(f"compare-captures: {video} and {reference} differ in frame rate\n")
        sys.exit(3)
    linear = analyser["LINEAR"]
    per_window = max(1, round(fps * window))
    windows = []
    next_sample = 0.0
    count = 0
    pairs = itertools.zip_longest(analyser["frame_codes"](video), analyser["frame_codes"](reference))
    for index, (a, b) in enumerate(pairs):
        if a is None or b is None:
            sys.stderr.write(f"compare-captures: the videos differ in length (one ends after {index} frames)\n")
            sys.exit(3)
        if index % per_window == 0:
            windows.append([0.0, 0.0, []])
        windows[-1][0] += float((linear[a] @ LUMINANCE).mean())
        windows[-1][1] += float((linear[b] @ LUMINANCE).mean())
        if index >= round(next_sample):
            next_sample += fps / SAMPLES_PER_SECOND
            likeness = correlation(grey(a), grey(b))
            if likeness is not None:
                windows[-1][2].append(likeness)
        count = index + 1
    if count == 0:
        sys.stderr.write(f"compare-captures: cannot read {video}: no frames\n")
        sys.exit(3)
    frames_in_last = count - (len(windows) - 1) * per_window
    return [(v / n, r / n, samples) for (v, r, samples), n in
            zip(windows, [per_window] * (len(windows) - 1) + [frames_in_last])]


class Parser(argparse.ArgumentParser):
    def error(self, message):
        sys.stderr.write(f"compare-captures: {message} (try --help)\n")
        sys.exit(2)


def main(argv):
    parser = Parser(add_help=False)
    parser.add_argument("-h", "--help", action="store_true")
    parser.add_argument("--window", type=float, default=10.0)
    parser.add_argument("--least-likeness", type=float, default=0.95)
    parser.add_argument("--least-brightness", type=float, default=0.95)
    parser.add_argument("paths", nargs="*")
    args = parser.parse_args(argv)
    if args.help:
        print(__doc__.strip())
        return 0
    if len(args.paths) != 2 or not args.window > 0:
        parser.error("expected a positive --window and two videos")
    windows = compare(load_analyser(), args.paths[0], args.paths[1], args.window)
    print(f"window (s)   {'video':>8} {'reference':>10}  ratio  likeness")
    for index, (a, b, samples) in enumerate(windows):
        ratio = a / b if b > 0 else float("inf")
        start = index * args.window
        likeness = f"{np.mean(samples):8.3f}" if samples else "       -"
        print(f"{start:5g}-{start + args.window:<5g} {a:8.4f} {b:10.4f}  {ratio:5.2f}  {likeness}")
    samples = [s for _, _, window_samples in windows for s in window_samples]
    likeness = float(np.mean(samples)) if samples else 0.0
    lowest = min(a / b if b > 0 else float("inf") for a, b, _ in windows)
    print(f"likeness {likeness:.3f} (mean of {len(samples)} pictures at {SAMPLES_PER_SECOND} a second); "
          f"lowest brightness ratio {lowest:.2f} (windows of {args.window:g} s)")
    failed = []
    if likeness < args.least_likeness:
        failed.append(f"the likeness {likeness:.3f} is below {args.least_likeness:g}")
    if lowest < args.least_brightness:
        failed.append(f"the lowest brightness ratio {lowest:.2f} is below {args.least_brightness:g}")
    if failed:
        print("FAIL: " + "; ".join(failed))
        return 1
    print(f"PASS: likeness at least {args.least_likeness:g}, every window's brightness at least "
          f"{args.least_brightness:g} of the reference's")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
