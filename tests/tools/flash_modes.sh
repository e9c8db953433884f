#!/bin/sh
# Whole runs in both modes, captured losslessly at 30 fps, before the photosensitivity analyser:
# the plain demo must exceed WCAG 2.3.1 (so an analyser or a capture that sees nothing cannot pass),
# the fewer-flashes mode must pass, stay like the plain picture and keep its light, and play the
# same sound.
# usage: flash_modes.sh CAPTURE SCRIPTS_DIR WORKDIR
# SPDX-License-Identifier: MIT
set -u
capture=$1 scripts=$2 work=$3
. "$(dirname "$0")/flash_captures.sh"
rm -rf "$work"
mkdir -p "$work"
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# checkRun NAME [CAPTURE OPTIONS...]: one timeline in both modes, its files under $work/NAME-*.
checkRun() {
    name=$1
    shift
    captureBothModes "$capture" "$work/$name" "$@" || { failed=1; return; }

    for mode in plain fewer; do
        "$scripts/flash-analysis.py" --windows "$work/$name-$mode-windows.txt" \
            "$work/$name-$mode.mkv" >"$work/$name-$mode.txt" &
        eval "${mode}Analysis=\$!"
    done
    wait "$plainAnalysis"
    status=$?
    echo "-- $name, plain: $(tail -n 1 "$work/$name-plain.txt")"
    [ $status -eq 1 ] || fail "$name: the plain run should exceed the thresholds (analyser status $status)"
    wait "$fewerAnalysis"
    status=$?
    echo "-- $name, fewer flashes: $(tail -n 1 "$work/$name-fewer.txt")"
    if [ $status -ne 0 ]; then
        cat "$work/$name-fewer.txt"
        fail "$name: with fewer flashes the run should pass (analyser status $status)"
    fi

    # Likeness and brightness against the plain run, each at least 0.95.
    "$scripts/compare-captures.py" "$work/$name-fewer.mkv" "$work/$name-plain.mkv" >"$work/$name-compare.txt"
    status=$?
    cat "$work/$name-compare.txt"
    [ $status -eq 0 ] || fail "$name: with fewer flashes the picture strays from the plain one (status $status)"

    plainSound=$(sound "$work/$name-plain.mkv") fewerSound=$(sound "$work/$name-fewer.mkv")
    case $plainSound in
        MD5=*) [ "$plainSound" = "$fewerSound" ] || fail "$name: the sound differs: $plainSound, $fewerSound" ;;
        *) fail "$name: cannot read the plain capture's sound: $plainSound" ;;
    esac
}
sound() { ffmpeg -v error -nostdin -i "$1" -map 0:a -f md5 - 2>&1; }

checkRun demo

# Every warning names the windows of the data file: each window measured in the demo's own run
# must lie within one of them, of its kind, or the warnings say less than the demo does.
python3 - "$scripts/../data/flash-windows.txt" "$work/demo-plain-windows.txt" <<'PY' || fail "the warnings leave out flashes"
import sys
def windows(path):
    return [(kind, int(first), int(last)) for kind, first, last in
            (line.split() for line in open(path) if line.strip() and not line.startswith("#"))]
published, measured = windows(sys.argv[1]), windows(sys.argv[2])
outside = [m for m in measured
           if not any(kind == m[0] and first <= m[1] and m[2] <= last for kind, first, last in published)]
if not measured or outside:
    sys.exit(f"measured {measured}; outside the published {published}: {outside}")
print(f"-- the {len(measured)} windows measured lie within the {len(published)} the warnings name")
PY

# Another timeline joins with one more line, its capture options choosing it:
#   checkRun NAME --song SONG --scenes SCENES
# (flash_strobe.sh holds the fewer-flashes mode to the guideline on a timeline strobing every
# row; its likeness to a strobe is not asked.)

# Half a gigabyte each: kept only when something failed.
[ $failed -eq 0 ] && rm -f "$work"/*.mkv
[ $failed -eq 0 ] && echo "ok"
exit $failed
