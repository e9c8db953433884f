#!/usr/bin/python3
# Compares the mean brightness of two captures of the demo, window by window.
# SPDX-License-Identifier: MIT
"""usage: scripts/brightness-ratio.py [--window S] [--least R] [--means] VIDEO REFERENCE

Prints, for every window of S seconds (default 10; the last one may be shorter), the mean
relative luminance of VIDEO and of REFERENCE (the same quantity scripts/flash-analysis.py
judges flashes by, averaged over the picture and the window) and their ratio. Made to show
that the fewer-flashes mode keeps the demo's light: kusolvanta-capture --reduce-flashes
against a plain capture at the same frame rate. With --means, VIDEO and REFERENCE are the frame
means that scripts/flash-analysis.py --frame-means wrote while it read the videos.

Exit status: 0 when every window's ratio is at least R (default 0.5), 1 when one is below,
2 for a bad command line, 3 when a video cannot be read or the two differ in length.
"""
import argparse
import json
import os
import runpy
import sys

import numpy as np


def load_analyser():
    """scripts/flash-analysis.py's functions (its file name is no module name)."""
    return runpy.run_path(os.path.join(os.path.dirname(os.path.abspath(__file__)), "flash-analysis.py"))


def video_frame_means(analyser, path):
    """The frame rate and each frame's mean luminance, from the analyser's own frame reader."""
    weights = np.array([0.2126, 0.7152, 0.0722], np.float32)
    return analyser["frame_rate"](path), (float((rgb @ weights).mean()) for rgb in analyser["frames"](path))


def saved_frame_means(path):
    """What flash-analysis.py --frame-means wrote."""
    try:
        with open(path) as f:
            saved = json.load(f)
        return float(saved["fps"]), [float(m) for m in saved["means"]]
    except (OSError, ValueError, KeyError, TypeError) as e:
        sys.stderr.write(f"brightness-ratio: cannot read the frame means in {path}: {e}\n")
        sys.exit(3)


def window_means(fps, frame_means, seconds):
    """Mean luminance of each window of `seconds`."""
    per_window = max(1, round(fps * seconds))
    means, total, count = [], 0.0, 0
    for mean in frame_means:
        total += mean
        count += 1
        if count == per_window:
            means.append(total / count)
            total, count = 0.0, 0
    if count:
        means.append(total / count)
    return means


class Parser(argparse.ArgumentParser):
    def error(self, message):
        sys.stderr.write(f"brightness-ratio: {message} (try --help)\n")
        sys.exit(2)


def main(argv):
    parser = Parser(add_help=False)
    parser.add_argument("-h", "--help", action="store_true")
    parser.add_argument("--window", type=float, default=10.0)
    parser.add_argument("--least", type=float, default=0.5)
    parser.add_argument("--means", action="store_true")
    parser.add_argument("paths", nargs="*")
    args = parser.parse_args(argv)
    if args.help:
        print(__doc__.strip())
        return 0
    if len(args.paths) != 2 or not args.window > 0:
        parser.error("expected a positive --window and two videos")
    if args.means:
        video, reference = (window_means(*saved_frame_means(path), args.window) for path in args.paths)
    else:
        analyser = load_analyser()
        video, reference = (window_means(*video_frame_means(analyser, path), args.window) for path in args.paths)
    if len(video) != len(reference):
        sys.stderr.write(f"brightness-ratio: the videos differ in length ({len(video)} and "
                         f"{len(reference)} windows of {args.window:g} s)\n")
        return 3
    print(f"window (s)   {'video':>8} {'reference':>10}  ratio")
    lowest = None
    for index, (a, b) in enumerate(zip(video, reference)):
        ratio = a / b if b > 0 else float("inf")
        lowest = ratio if lowest is None else min(lowest, ratio)
        start = index * args.window
        print(f"{start:5g}-{start + args.window:<5g} {a:8.4f} {b:10.4f}  {ratio:5.2f}")
    if lowest < args.least:
        print(f"FAIL: the lowest ratio is {lowest:.2f}, below {args.least:g}")
        return 1
    print(f"PASS: every window keeps at least {args.least:g} of the reference's brightness "
          f"(lowest {lowest:.2f})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
