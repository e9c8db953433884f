#!/bin/sh
# Deliberately strobing timelines in both modes before the photosensitivity analyser: the plain
# mode must exceed WCAG 2.3.1 (so the test can fail), the fewer-flashes mode must pass and keep
# the light. (Its likeness to a strobe is printed, not asked: a strobe brought within the
# guideline is held where the plain one flickers, and shows its last bright frame where the
# plain one shows the next.) The darkest and the brightest scene alternate every row,
# at a tempo whose row lasts one frame of a 30 fps capture (faster rows fall between the frames and
# show less), and every three rows: a whole screen strobing at 5 Hz, slower than the frames and
# faster than the guideline allows.
# usage: flash_strobe.sh CAPTURE SCRIPTS_DIR WORKDIR
# SPDX-License-Identifier: MIT
set -u
capture=$1 scripts=$2 work=$3
. "$(dirname "$0")/flash_captures.sh"
rm -rf "$work"
mkdir -p "$work"

# bpm 450: a row of 44100 * 6 / 180 = 1470 audio frames, 1/30 s. 300 rows: ten seconds.
printf 'bpm:450\ni1:saha,10,100,4000,100,0\np1:c3\nt1:p1,loop\n' >"$work/strobe-song.txt"

failed=0
# checkStrobe NAME ROWS: bright and dark scenes of ROWS rows each, in both modes.
checkStrobe() {
    name=$1 rows=$2
    {
        echo "end: 300"
        row=0
        while [ $row -lt 300 ]; do
            echo "scene $row: title-ring ring-sphere spirals chain, feedback 1.27, glow 12.7, glow-step 0.05"
            echo "scene $((row + rows)): none, feedback 0, glow 0"
            row=$((row + 2 * rows))
        done
    } >"$work/$name.scenes"

    captureBothModes "$capture" "$work/$name" --song "$work/strobe-song.txt" --scenes "$work/$name.scenes" ||
        { failed=1; return; }
    for mode in plain fewer; do
        status=0
        "$scripts/flash-analysis.py" "$work/$name-$mode.mkv" >"$work/$name-$mode.txt" || status=$?
        echo "-- $name, $mode: $(tail -n 1 "$work/$name-$mode.txt")"
        eval "${mode}Status=$status"
    done
    [ "$plainStatus" -eq 1 ] ||
        { echo "FAIL: $name should exceed the thresholds (analyser status $plainStatus)"; failed=1; }
    [ "$fewerStatus" -eq 0 ] ||
        { echo "FAIL: $name with fewer flashes must stay within WCAG 2.3.1 (analyser status $fewerStatus)"; failed=1; }
    "$scripts/compare-captures.py" --least-likeness 0 "$work/$name-fewer.mkv" "$work/$name-plain.mkv" \
        >"$work/$name-compare.txt"
    status=$?
    tail -n 2 "$work/$name-compare.txt"
    [ $status -eq 0 ] || { echo "FAIL: $name with fewer flashes loses the light (status $status)"; failed=1; }
}

checkStrobe strobe 1
checkStrobe strobe-5hz 3

[ $failed -eq 0 ] && rm -f "$work"/*.mkv
exit $failed
