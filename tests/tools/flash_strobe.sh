#!/bin/sh
# Deliberately strobing timelines in both modes before the photosensitivity analyser: in each
# stretch the plain mode must exceed WCAG 2.3.1 (so the test can fail), the fewer-flashes mode
# must pass throughout. Full-screen white strobes at 4 to 15 Hz (the darkest and the brightest
# scene in turn), then a red one (the ring sphere's red haze glowing and not).
# usage: flash_strobe.sh CAPTURE SCRIPTS_DIR WORKDIR
# SPDX-License-Identifier: MIT
set -u
capture=$1 scripts=$2 work=$3
. "$(dirname "$0")/flash_captures.sh"
rm -rf "$work"
mkdir -p "$work"

# bpm 900: a row of 44100 * 6 / 360 = 735 audio frames, 1/60 s. Each stretch: KIND HZ FROM TO
# (seconds); the scenes turn every half period, to the nearest row.
stretches="white 4 0 2
white 6 2 3.5
white 10 3.5 5
white 15 5 6.5
red 5 6.5 9.5"
printf 'bpm:900\ni1:saha,10,100,4000,100,0\np1:c3\nt1:p1,loop\n' >"$work/strobe-song.txt"
python3 - "$stretches" >"$work/strobe.scenes" <<'PY'
import sys
bright = {"white": "title-ring ring-sphere spirals chain, feedback 1.27, glow 12.7, glow-step 0.05",
          "red": "ring-sphere, feedback 0.9, glow 4, glow-step 0.01, sphere-distance -0.0625"}
dark = {"white": "none, feedback 0, glow 0", "red": "none, glow 0"}
end = 0
for line in sys.argv[1].splitlines():
    kind, hz, start, stop = line.split()
    hz, start, stop = float(hz), round(float(start) * 60), round(float(stop) * 60)
    turn = 0
    while start + round(turn * 30 / hz) < stop:
        print(f"scene {start + round(turn * 30 / hz)}: {dark[kind] if turn % 2 else bright[kind]}")
        turn += 1
    end = stop
print(f"end: {end}")
PY

captureBothModes "$capture" "$work/strobe" --song "$work/strobe-song.txt" --scenes "$work/strobe.scenes" || exit 1

failed=0
for mode in plain fewer; do
    status=0
    "$scripts/flash-analysis.py" "$work/strobe-$mode.mkv" >"$work/strobe-$mode.txt" || status=$?
    echo "$mode: $(tail -n 1 "$work/strobe-$mode.txt")"
    eval "${mode}Status=$status"
done
[ "$fewerStatus" -eq 0 ] || { echo "FAIL: with fewer flashes the strobing timeline must stay within WCAG 2.3.1 (analyser status $fewerStatus)"; failed=1; }
# Every stretch of the plain run has a failing one-second window of its kind ("general" for
# white) that lies wholly within it. A span "a-b s" holds the windows starting from a to b - 1.
python3 - "$stretches" "$(tail -n 1 "$work/strobe-plain.txt")" <<'PY' || failed=1
import re, sys
verdict = sys.argv[2]
spans = {kind: [tuple(map(float, s)) for s in re.findall(r"(\d+\.\d+)-(\d+\.\d+) s", part)]
         for kind, part in re.findall(r"(general|red) flashes above the threshold in ([^;]*)", verdict)}
for line in sys.argv[1].splitlines():
    kind, hz, start, stop = line.split()
    kind = "general" if kind == "white" else "red"
    if not any(max(a, float(start)) <= min(b, float(stop)) - 1 for a, b in spans.get(kind, [])):
        print(f"FAIL: the plain {line.split()[0]} strobe at {hz} Hz ({start}-{stop} s) should exceed the {kind} threshold")
        sys.exit(1)
PY
exit $failed
