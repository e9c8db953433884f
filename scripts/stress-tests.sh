#!/bin/sh
# Runs the end-to-end and player tests again and again while busy loops crowd the processors.
# SPDX-License-Identifier: MIT
set -eu

usage="usage: scripts/stress-tests.sh [N] [--all] [--tests REGEX] [--build DIR]

Runs the tests that watch the programs in real time (the e2e.* and player.* tests) N times
(default 3) in an existing build (default build/, made by scripts/test.sh), while four busy
loops at raised priority (nice -10, which needs root; at nice 0 otherwise, and it says so) crowd
the processors as a shared CI machine's other work would. Prints each round's failures and the
total; the exit status is 1 when any test failed.
  --all          also the whole-demo runs (e2e.full_run, e2e.pulseaudio and their sdl12-compat
                 twins, e2e.install), which play the whole demo and compare bytes: long under
                 load, and timed by the sound alone
  --tests REGEX  the tests to run (ctest -R), instead of the e2e and player tests
  --build DIR    the build directory"

rounds=3 regex="" build=build all=""
while [ $# -gt 0 ]; do
    case "$1" in
        -h|--help) echo "$usage"; exit 0 ;;
        --all) all=1 ;;
        --tests) [ $# -ge 2 ] || { echo "stress-tests.sh: --tests needs a value (try --help)" >&2; exit 2; }
                 regex=$2; shift ;;
        --build) [ $# -ge 2 ] || { echo "stress-tests.sh: --build needs a value (try --help)" >&2; exit 2; }
                 build=$2; shift ;;
        -*) echo "stress-tests.sh: unknown option: $1 (try --help)" >&2; exit 2 ;;
        *) case "$1" in
               ''|*[!0-9]*|0) echo "stress-tests.sh: N must be a whole number above 0 (try --help)" >&2; exit 2 ;;
           esac
           rounds=$1 ;;
    esac
    shift
done

cd "$(dirname "$0")/.."
[ -f "$build/CTestTestfile.cmake" ] || { echo "stress-tests.sh: no tests in $build (run scripts/test.sh first)" >&2; exit 1; }

loads="" tests=""
stopLoads() {
    for pid in $loads $tests; do
        kill "$pid" 2>/dev/null || true
    done
}
trap stopLoads EXIT
trap 'exit 130' INT TERM
priority=-10
if ! nice -n -10 true 2>/dev/null; then
    priority=0
    echo "stress-tests.sh: not allowed to raise the priority: the busy loops run at nice 0" >&2
fi
for i in 1 2 3 4; do
    nice -n "$priority" sh -c 'while :; do :; done' &
    loads="$loads $!"
done
echo "stress-tests.sh: $rounds round(s) beside 4 busy loops at nice $priority on $(nproc) processor(s)"

if [ -n "$regex" ]; then
    select="-R $regex"
elif [ -n "$all" ]; then
    select="-R ^(e2e|player)\."
else
    select="-R ^(e2e|player)\. -E ^e2e\.((compat\.)?(full_run|pulseaudio)|install)$"
fi
failures=0 summary=""
round=1
while [ "$round" -le "$rounds" ]; do
    log=$build/stress-round-$round.log
    # In the background, so that Ctrl+C stops the round at once (the shell runs a trap only
    # between commands). shellcheck disable=SC2086: the selection is several words.
    ctest --test-dir "$build" --output-on-failure $select >"$log" 2>&1 &
    tests=$!
    if wait "$tests"; then
        failed=""
    else
        failed=$(sed -n '/The following tests FAILED:/,$ s/^[[:space:]]*[0-9]* - \([^ ]*\).*/\1/p' "$log" | tr '\n' ' ')
        [ -n "$failed" ] || failed="(ctest failed; see $log)"
        failures=$((failures + $(echo "$failed" | wc -w)))
    fi
    passed=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\2 run, \1 failed/p' "$log")
    line="round $round: ${passed:-no tests ran}${failed:+: $failed}"
    echo "stress-tests.sh: $line"
    summary="$summary
  $line"
    round=$((round + 1))
done
echo "stress-tests.sh: $failures failure(s) in $rounds round(s):$summary"
[ "$failures" -eq 0 ]
