#!/bin/bash
# End-to-end: the headless line of doc/watching.md, under a plain xvfb-run whose server resets when its last
# client leaves, starts the demo every time. Usage: xvfb-run.sh DEMO WORKDIR [RUNS]
# SPDX-License-Identifier: MIT
set -u
demo=$1 work=$2 runs=${3:-20}
. "$(dirname "$0")/lib.sh"
command -v xvfb-run >/dev/null || fail "xvfb-run is not installed (Debian package xvfb)"
mkdir -p "$work"
# The disk driver without delay mixes as fast as it can, so the demo reaches its end in seconds;
# how the display comes up is the same as with the dummy driver of doc/watching.md.
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$work/stream.raw SDL_DISKAUDIODELAY=0
failed=0
for run in $(seq 1 "$runs"); do
    rm -f "$work/stream.raw"
    status=0
    timeout 300 xvfb-run -a -s "-screen 0 1024x768x24" "$demo" >"$work/out" 2>"$work/err" || status=$?
    # (SDL's disk driver says on stderr that it writes a file; the demo itself says nothing.)
    if [ "$status" -ne 0 ] || grep -q "^kusolvanta" "$work/err" || [ ! -s "$work/stream.raw" ]; then
        failed=$((failed + 1))
        note "run $run: status $status, stderr: $(head -n2 "$work/err")"
    fi
done
[ "$failed" -eq 0 ] || fail "$failed of $runs runs under xvfb-run did not play the demo"
note "ok: $runs of $runs"
