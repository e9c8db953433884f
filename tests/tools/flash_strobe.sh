#!/bin/sh
# A deliberately strobing timeline in both modes before the photosensitivity analyser: the plain
# mode must exceed WCAG 2.3.1 (so the test can fail), the fewer-flashes mode must pass. The darkest
# and the brightest scene alternate every row, at a tempo whose row lasts one frame of a 30 fps
# capture (faster rows fall between the frames and show less).
# usage: flash_strobe.sh CAPTURE SCRIPTS_DIR WORKDIR
# SPDX-License-Identifier: MIT
set -u
capture=$1 scripts=$2 work=$3
. "$(dirname "$0")/flash_captures.sh"
rm -rf "$work"
mkdir -p "$work"

# bpm 450: a row of 44100 * 6 / 180 = 1470 audio frames, 1/30 s. 300 rows: ten seconds.
printf 'bpm:450\ni1:saha,10,100,4000,100,0\np1:c3\nt1:p1,loop\n' >"$work/strobe-song.txt"
{
    echo "end: 300"
    row=0
    while [ $row -lt 300 ]; do
        echo "scene $row: title-ring ring-sphere spirals chain, feedback 1.27, glow 12.7, glow-step 0.05"
        echo "scene $((row + 1)): none, feedback 0, glow 0"
        row=$((row + 2))
    done
} >"$work/strobe.scenes"

captureBothModes "$capture" "$work/strobe" --song "$work/strobe-song.txt" --scenes "$work/strobe.scenes" || exit 1

failed=0
for mode in plain fewer; do
    status=0
    "$scripts/flash-analysis.py" "$work/strobe-$mode.mkv" >"$work/strobe-$mode.txt" || status=$?
    echo "$mode: $(tail -n 1 "$work/strobe-$mode.txt")"
    eval "${mode}Status=$status"
done
[ "$plainStatus" -eq 1 ] || { echo "FAIL: the strobing timeline should exceed the thresholds (analyser status $plainStatus)"; failed=1; }
[ "$fewerStatus" -eq 0 ] || { echo "FAIL: with fewer flashes the strobing timeline must stay within WCAG 2.3.1 (analyser status $fewerStatus)"; failed=1; }
exit $failed
