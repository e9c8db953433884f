#!/bin/sh
# Wall time of kusolvanta-capture against the same frames drawn into an encoder that only discards them.
# SPDX-License-Identifier: MIT
set -eu
usage="usage: bench/capture-vs-sink.sh [--seconds S] [--runs N] CAPTURE

Runs CAPTURE (a kusolvanta-capture binary) N times (default 3) for the first S seconds of the
demo (default 20) with ffmpeg encoding an .mp4, and as often, interleaved, with an 'ffmpeg'
that reads the pictures and discards them, then prints each run's wall time, its processor
time (the capture and its ffmpeg together) and the capture's own report of where the time
went. Interleaving keeps the two comparable on a shared machine."
seconds=20
runs=3
capture=
while [ $# -gt 0 ]; do
    case "$1" in
    --help | -h) echo "$usage"; exit 0 ;;
    --seconds) seconds=${2:?--seconds needs a number}; shift 2 ;;
    --runs) runs=${2:?--runs needs a number}; shift 2 ;;
    -*) echo "capture-vs-sink.sh: unknown option: $1 (try --help)" >&2; exit 2 ;;
    *) capture=$1; shift ;;
    esac
done
if [ -z "$capture" ] || [ ! -x "$capture" ]; then
    echo "capture-vs-sink.sh: give the kusolvanta-capture binary to measure (try --help)" >&2
    exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '#!/bin/sh\nexec cat >/dev/null\n' >"$work/sink"
chmod +x "$work/sink"

run() {  # label, extra options
    label=$1
    shift
    times=$(python3 -c 'import resource, subprocess, sys, time
start = time.monotonic()
status = subprocess.call(sys.argv[1:], stderr=open(sys.argv[-1] + ".report", "w"))
used = resource.getrusage(resource.RUSAGE_CHILDREN)
print("%.1f s wall, %.1f s processor" % (time.monotonic() - start, used.ru_utime + used.ru_stime))
sys.exit(status)' "$capture" --seconds "$seconds" "$@" --output "$work/out.mp4")
    printf '%-7s %s; %s\n' "$label" "$times" "$(sed -n 's/^kusolvanta-capture: //p' "$work/out.mp4.report" | tail -n 1)"
}
i=0
while [ $i -lt "$runs" ]; do
    run ffmpeg
    run sink --ffmpeg "$work/sink"
    i=$((i + 1))
done
