#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Measures a render of the song the way the visuals see it: the level meter, per scene.

usage: scripts/song-analysis.py SONG.wav
  (make one with: kusolvanta-render --song data/song.txt --output SONG.wav)

The meter is the demo's: per device buffer, peak = max |sample| / 32768 over both channels,
level = 0.85 * level + 0.15 * peak. A buffer is counted at the timeline position that the demo
shows just after it. Spirals are ceil(4 * level); the chain's links turn by level * 550 degrees.
Samples at +-32766 are the mixer's clip. The buffer, the timeline's constants and the scene
table are read from the code (scripts/kusolvanta_data.py), the song's sections from
scripts/compose-song.py.
"""
import array
import math
import os
import runpy
import sys
import wave

import kusolvanta_data

FACTS = kusolvanta_data.constants()
BUFFER = FACTS["deviceBufferFrames"]
POSITION_ROWS = 8  # the analysis counts in half bars
END = FACTS["demoEndRow"] // POSITION_ROWS
EFFECT_NAMES = [("effectTitleRing", "title"), ("effectRingSphere", "sphere"), ("effectSpirals", "spirals"),
                ("effectChain", "chain")]


def position_after(frames):
    """The timeline position the demo shows once `frames` audio frames are mixed."""
    row = max(0, int((frames - FACTS["audioOffsetFrames"]) / FACTS["rowFrames"]))
    return row // POSITION_ROWS


def sections():
    """The song's sections by first timeline position (two positions a bar), from the composer."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "compose-song.py")
    composer = runpy.run_path(path, run_name="compose_song")
    return [(2 * bar, name) for name, bar, bars in composer["SECTIONS"]]


def scenes():
    """First timeline position of each scene, what it shows, and the section of the song under it."""
    parts = sections()
    out = []
    for row in kusolvanta_data.scenes():
        shows = "+".join(label for name, label in EFFECT_NAMES if row["effects"] & FACTS[name]) or "none"
        if row["glow"] >= 10:
            shows += ", glow %g" % row["glow"]
        start = row["startRow"] // POSITION_ROWS
        music = [name for first, name in parts if first <= start][-1]
        out.append((start, shows, music))
    return out + [(END, "(demo over)", "-")]


SCENES = scenes()


def read(path):
    with wave.open(path, "rb") as w:
        if w.getnchannels() != 2 or w.getsampwidth() != 2:
            raise ValueError("not 16-bit stereo")
        data = array.array("h")
        data.frombytes(w.readframes(w.getnframes()))
    if sys.byteorder == "big":
        data.byteswap()
    return data


def scene_of(pos):
    index = 0
    for i, (start, _, _) in enumerate(SCENES):
        if pos >= start:
            index = i
    return index


def main():
    args = sys.argv[1:]
    if args and args[0] in ("-h", "--help"):
        print(__doc__.strip())
        return
    if len(args) != 1 or (args[0].startswith("-") and args[0] != "-"):
        problem = "unknown option: " + args[0] if args and args[0].startswith("-") else "give one WAV file"
        print("song-analysis.py: %s (try --help)" % problem, file=sys.stderr)
        sys.exit(2)
    try:
        data = read(args[0])
    except (OSError, EOFError, wave.Error) as e:
        sys.exit("song-analysis.py: cannot read %s: %s" % (args[0], getattr(e, "strerror", None) or e))
    except ValueError as e:
        sys.exit("song-analysis.py: %s: %s" % (args[0], e))
    level = 0.0
    stats = [{"levels": [], "clips": 0, "samples": 0, "sq": 0.0} for _ in SCENES]
    for k in range(len(data) // (2 * BUFFER)):
        chunk = data[k * 2 * BUFFER:(k + 1) * 2 * BUFFER]
        peak = max(max(chunk), -min(chunk)) / 32768.0
        level = 0.85 * level + 0.15 * peak
        pos = position_after((k + 1) * BUFFER)
        st = stats[scene_of(pos)]
        st["levels"].append(level)
        st["clips"] += sum(1 for s in chunk if s == 32766 or s == -32766)
        st["samples"] += len(chunk)
        st["sq"] += sum(s * s for s in chunk)
    print("%-9s %-16s %-17s %5s %5s %5s %8s %7s %6s" % (
        "positions", "scene", "music", "min", "mean", "max", "spirals", "clip%", "rms"))
    total_clips = total_samples = 0
    for i, (start, scene, music) in enumerate(SCENES):
        st = stats[i]
        if not st["levels"]:
            continue
        end = SCENES[i + 1][0] if i + 1 < len(SCENES) else start
        lv = st["levels"]
        spirals = sum(min(4, math.ceil(4 * x)) for x in lv) / len(lv)
        print("%3d-%-5d %-16s %-17s %5.2f %5.2f %5.2f %8.2f %7.3f %6.3f" % (
            start, end, scene, music, min(lv), sum(lv) / len(lv), max(lv), spirals,
            100.0 * st["clips"] / st["samples"], math.sqrt(st["sq"] / st["samples"]) / 32768))
        if start < END:
            total_clips += st["clips"]
            total_samples += st["samples"]
    print("clipped samples before position %d: %d of %d (%.3f%%)" % (
        END, total_clips, total_samples, 100.0 * total_clips / max(1, total_samples)))


if __name__ == "__main__":
    main()
