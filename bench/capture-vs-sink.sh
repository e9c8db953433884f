#!/bin/sh
# Wall time of kusolvanta-capture against the same frames drawn into an encoder that only discards them.
set -eu
usage="usage: bench/capture-vs-sink.sh [--seconds S] [--runs N] CAPTURE

Runs CAPTURE (a kusolvanta-capture binary) N times (default 3) for the first S seconds of the
demo (default 20) with ffmpeg encoding an .mp4, and as often, interleaved, with an 'ffmpeg'
that reads the pictures and discards them, then prints each run's wall time and the
capture's own report of where the time went. Interleaving keeps the two comparable on a
shared machine."
seconds=20
runs=3
capture=
while [ $# -gt 0 ]; do
    case "$1" in
    --help | -h) echo "$usage"; exit 0 ;;
    --seconds) seconds=${2:?--seconds needs a number}; shift 2 ;;
    --runs) runs=${2:?--runs needs a number}; shift 2 ;;
    -*) echo "capture-vs-sink.sh: unknown option: $1 (see --help)" >&2; exit 2 ;;
    *) capture=$1; shift ;;
    esac
done
if [ -z "$capture" ] || [ ! -x "$capture" ]; then
    echo "capture-vs-sink.sh: give the kusolvanta-capture binary to measure (see --help)" >&2
    exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '#!/bin/sh\nexec cat >/dev/null\n' >"$work/sink"
chmod +x "$work/sink"

run() {  # label, extra options
    label=$1
    shift
    start=$(date +%s.%N)
    "$capture" --seconds "$seconds" --output "$work/out.mp4" "$@" 2>"$work/report"
    end=$(date +%s.%N)
    awk -v label="$label" -v wall="$(awk "BEGIN { print $end - $start }")" -v report="$(sed -n 's/^kusolvanta-capture: //p' "$work/report" | tail -n 1)" \
        'BEGIN { printf "%-7s %6.1f s wall; %s\n", label, wall, report }'
}
i=0
while [ $i -lt "$runs" ]; do
    run ffmpeg
    run sink --ffmpeg "$work/sink"
    i=$((i + 1))
done
