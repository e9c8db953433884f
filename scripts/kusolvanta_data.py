# SPDX-License-Identifier: MIT
"""The demo's facts as the scripts need them, read from where the code and data keep them.

constant() reads a `constexpr` from a header, scene_table() the rows of data/scenes.cpp and
song_shape() data/song-shape.txt, so that no script restates a number the code holds.
"""
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
HEADERS = ["src/synth/synth.h", "src/synth/demo_length.h", "src/visuals/visuals.h"]


def _read(path):
    with open(os.path.join(ROOT, path)) as f:
        return f.read()


def constants():
    """Every integer `constexpr NAME = EXPRESSION;` of the headers, by name."""
    values = {}
    for header in HEADERS:
        for name, expr in re.findall(r"constexpr\s+[\w:]+\s+(\w+)\s*=\s*([^;]+);", _read(header)):
            expr = re.sub(r"//.*", "", expr).strip()
            if re.fullmatch(r"[\w\s()+\-*/]+", expr):
                try:
                    values[name] = int(eval(expr.replace("/", "//"), {"__builtins__": {}}, dict(values)))
                except (NameError, SyntaxError, TypeError):
                    pass  # built from something that is not an integer constant
    return values


def constant(name):
    return constants()[name]


def scene_table():
    """The scene rows in order: dicts of feedbackLevel, glowLevel, glowStep, shapeParam, effects
    (the bits) and start."""
    effect_bits = {k: v for k, v in constants().items() if k.startswith("effect")}
    body = _read("data/scenes.cpp").split("sceneTable[sceneCount] = {", 1)[1]
    rows = []
    for fields in re.findall(r"^\s*\{([^}]*)\},", body, re.M):
        parts = [p.strip() for p in fields.split(",")]
        effects = 0
        for name in parts[4].split("|"):
            name = name.strip()
            effects |= effect_bits[name] if name in effect_bits else int(name)
        rows.append(dict(zip(["feedbackLevel", "glowLevel", "glowStep", "shapeParam"], map(int, parts[:4])),
                         effects=effects, start=int(parts[5])))
    return rows


def song_shape():
    """data/song-shape.txt: key -> list of values (a key given on several lines collects them)."""
    shape = {}
    for line in _read("data/song-shape.txt").splitlines():
        line = "" if line.startswith("#") else line.split(" #")[0]
        fields = line.split()
        if fields:
            shape.setdefault(fields[0], []).extend(fields[1:])
    return shape


USAGE = """usage: python3 scripts/kusolvanta_data.py [--help]

A module for the other scripts. Run by itself it prints what it reads: the headers' integer
constants, the scene table and the song's shape."""


def main(argv):
    if argv[1:] in (["--help"], ["-h"]):
        print(USAGE)
        return 0
    if argv[1:]:
        print("kusolvanta_data.py: unknown option: %s (try --help)" % argv[1], file=sys.stderr)
        return 2
    for name, value in sorted(constants().items()):
        print("%s = %d" % (name, value))
    for row in scene_table():
        print("scene", row)
    for key, values in song_shape().items():
        print("shape", key, " ".join(values))
    return 0


if __name__ == "__main__":
    import signal
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # a reader such as head may stop early
    sys.exit(main(sys.argv))
