# SPDX-License-Identifier: MIT
"""The demo's facts as the scripts need them, read from where the code and data keep them.

constants() and scenes() read kusolvanta-constants.json, which the build writes from the
headers themselves (data/constants.cpp); song_shape() reads data/song-shape.txt. So no script
restates a number the code holds. The file is $KUSOLVANTA_CONSTANTS if set, else build/'s, which
is built first when missing.
"""
import functools
import json
import os
import subprocess
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


def _read(path):
    with open(os.path.join(ROOT, path)) as f:
        return f.read()


def _constants_path():
    path = os.environ.get("KUSOLVANTA_CONSTANTS")
    if path:
        return path
    build = os.path.join(ROOT, "build")
    path = os.path.join(build, "kusolvanta-constants.json")
    if not os.path.exists(path) and os.path.exists(os.path.join(build, "CMakeCache.txt")):
        subprocess.run(["cmake", "--build", build, "--target", "constants"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return path


@functools.lru_cache(maxsize=None)
def _generated():
    path = _constants_path()
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError) as e:
        sys.exit("kusolvanta_data.py: cannot read %s (%s): build the target `constants` "
                 "(cmake -S . -B build && cmake --build build --target constants) or set KUSOLVANTA_CONSTANTS"
                 % (path, getattr(e, "strerror", None) or e))


def constants():
    """The code's integer constants, by name."""
    return dict(_generated()["constants"])


def constant(name):
    return constants()[name]


def scenes():
    """The demo's own scenes in order: dicts of startRow, effects (the bits) and each setting by
    its name in the scene text (feedback, glow, ...), in the text's unit."""
    return [dict(row) for row in _generated()["scenes"]]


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

A module for the other scripts. Run by itself it prints what it reads: the code's integer
constants and the demo's own scenes (from the build's kusolvanta-constants.json, or $KUSOLVANTA_CONSTANTS)
and the song's shape."""


def main(argv):
    if argv[1:] in (["--help"], ["-h"]):
        print(USAGE)
        return 0
    if argv[1:]:
        print("kusolvanta_data.py: unknown option: %s (try --help)" % argv[1], file=sys.stderr)
        return 2
    for name, value in sorted(constants().items()):
        print("%s = %d" % (name, value))
    for row in scenes():
        print("scene", row)
    for key, values in song_shape().items():
        print("shape", key, " ".join(values))
    return 0


if __name__ == "__main__":
    import signal
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # a reader such as head may stop early
    sys.exit(main(sys.argv))
