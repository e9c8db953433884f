#!/bin/sh
# The whole demo in both modes, captured losslessly at 30 fps, before the photosensitivity analyser:
# the plain demo must exceed WCAG 2.3.1 (so an analyser or a capture that sees nothing cannot pass),
# the fewer-flashes mode must pass, keep at least half the light of every 10 s, and play the same sound.
# usage: flash_modes.sh CAPTURE SCRIPTS_DIR WORKDIR
# SPDX-License-Identifier: MIT
set -u
capture=$1 scripts=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# The two captures side by side, each drawing on one thread: llvmpipe's second thread gains less
# than a second capture does. Each analysis writes the frame means the brightness check compares,
# so every video is decoded once.
for mode in plain fewer; do
    option=""
    [ "$mode" = fewer ] && option=--reduce-flashes
    LP_NUM_THREADS=1 "$capture" --xvfb --quiet --fps 30 --crf 0 $option --output "$work/$mode.mkv" 2>"$work/$mode.err" &
    eval "${mode}Capture=\$!"
done
for mode in plain fewer; do
    eval "pid=\$${mode}Capture"
    wait "$pid" || { cat "$work/$mode.err"; echo "FAIL: the $mode capture did not finish"; failed=1; }
done
[ $failed -eq 0 ] || exit 1

for mode in plain fewer; do
    "$scripts/flash-analysis.py" --frame-means "$work/$mode.json" --windows "$work/$mode-windows.txt" \
        "$work/$mode.mkv" >"$work/$mode.txt" &
    eval "${mode}Analysis=\$!"
done
wait "$plainAnalysis"
status=$?
tail -n 1 "$work/plain.txt"
[ $status -eq 1 ] || fail "the plain demo should exceed the thresholds (analyser status $status)"

# Every warning names the windows of the data file: each window measured now must lie within one of
# them, of its kind, or the warnings say less than the demo does.
python3 - "$scripts/../data/flash-windows.txt" "$work/plain-windows.txt" <<'PY' || fail "the warnings leave out flashes"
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

wait "$fewerAnalysis"
status=$?
tail -n 1 "$work/fewer.txt"
if [ $status -ne 0 ]; then
    cat "$work/fewer.txt"
    fail "with fewer flashes the demo should pass (analyser status $status)"
fi

"$scripts/brightness-ratio.py" --means "$work/fewer.json" "$work/plain.json" >"$work/brightness.txt"
status=$?
cat "$work/brightness.txt"
[ $status -eq 0 ] || fail "with fewer flashes some 10 s keep less than half the light (status $status)"

sound() { ffmpeg -v error -nostdin -i "$1" -map 0:a -f md5 - 2>&1; }
plainSound=$(sound "$work/plain.mkv") fewerSound=$(sound "$work/fewer.mkv")
case $plainSound in
    MD5=*) [ "$plainSound" = "$fewerSound" ] || fail "the sound differs: $plainSound, $fewerSound" ;;
    *) fail "cannot read the plain capture's sound: $plainSound" ;;
esac

# Half a gigabyte each: kept only when something failed.
[ $failed -eq 0 ] && rm -f "$work/plain.mkv" "$work/fewer.mkv"
[ $failed -eq 0 ] && echo "ok"
exit $failed
