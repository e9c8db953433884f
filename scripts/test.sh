#!/bin/sh
# The project's test command: installs what is missing, builds and runs every test in three builds.
# SPDX-License-Identifier: MIT
set -eu

usage="usage: scripts/test.sh

Installs the Debian packages the tests need (apt-get), then configures, builds and runs:
  build/       every test: unit, golden renders, end-to-end runs under Xvfb, tools, package
  build-asan/  the unit tests under AddressSanitizer + UndefinedBehaviorSanitizer, and a longer
               randomized comparison of the live session with the renderer
  build-tsan/  the end-to-end runs under ThreadSanitizer
  build-web/   the browser page (scripts/web.sh build), its sound under node and the page in
               headless chromium (tests/web/run.sh)
Each build is configured with all its options given, so whatever an earlier configure (such as
scripts/run.sh's or your own) left in a cache does not matter. The exit status is 0 only when
every build ran at least its expected number of tests, none was skipped and all passed.
Where chromium cannot start, the browser tests fail the run unless KU_ALLOW_BROWSER_SKIP=1
accepts their loud skip."

case "${1:-}" in
    -h|--help) echo "$usage"; exit 0 ;;
    "") ;;
    *) echo "test.sh: unknown option: $1 (try --help)" >&2; exit 2 ;;
esac

# The fewest tests each build must run. Adding tests needs no change here; raise a floor with
# them so that losing them later (a test not built, a directory not added, an option left off)
# fails the run.
floor_build=184
floor_asan=139
floor_tsan=25

cd "$(dirname "$0")/.."
# Each phase's time, so that what makes the run long shows in its log.
started=$(date +%s) lapStarted=$started
lap() {
    now=$(date +%s)
    echo "test.sh: $1 took $((now - lapStarted)) s (in all $((now - started)) s)"
    lapStarted=$now
}
scripts/deps.sh test
lap "installing the packages"
jobs=$(nproc)

# configure DIR BUILD_TYPE SANITIZERS BENCH
configure() {
    cmake -S . -B "$1" -DCMAKE_BUILD_TYPE="$2" -DKU_SANITIZE="$3" -DKU_BUILD_TESTS=ON -DKU_BUILD_BENCH="$4"
    cmake --build "$1" -j"$jobs"
    lap "building $1"
}

# runTests DIR FLOOR [CTEST_OPTIONS...]: fails on a failed or skipped test, or fewer than FLOOR run.
# The tests run side by side, one per processor: each has its own files and its own X server,
# those that share one (the end-to-end runs) take it in turn (RESOURCE_LOCK), and none decides
# anything by the clock, so a busy machine makes them slower, never wrong.
runTests() {
    dir=$1 floor=$2
    shift 2
    results=$PWD/$dir/test-results.xml
    rm -f "$results"
    ctest --test-dir "$dir" --output-on-failure --no-tests=error --output-junit "$results" --parallel "$jobs" "$@"
    python3 - "$results" "$dir" "$floor" <<'PY'
import sys
import xml.etree.ElementTree as ET
path, build, floor = sys.argv[1], sys.argv[2], int(sys.argv[3])
cases = ET.parse(path).getroot().iter("testcase")
passed, not_run = 0, []
for case in cases:
    ran = case.get("status") == "run" and case.find("failure") is None and case.find("skipped") is None
    if ran:
        passed += 1
    else:
        not_run.append(case.get("name"))
if not_run:
    sys.exit(f"test.sh: {build}: {len(not_run)} test(s) did not run or pass: {' '.join(not_run)}")
if passed < floor:
    sys.exit(f"test.sh: {build}: only {passed} tests ran, at least {floor} expected "
             "(a test was not built or not found)")
print(f"{build}: {passed} tests passed (at least {floor} expected)")
PY
    total=$((total + $(grep -c '<testcase ' "$results")))
    lap "the tests of $dir"
}
total=0

configure build RelWithDebInfo "" ON
runTests build "$floor_build"

configure build-asan Debug address,undefined OFF
runTests build-asan "$floor_asan" -L '^(unit|random)$'

configure build-tsan RelWithDebInfo thread OFF
runTests build-tsan "$floor_tsan" -L e2e

scripts/web.sh build
lap "building build-web"
status=0
tests/web/run.sh build-web build/src/tools/kusolvanta-render || status=$?
lap "the browser tests"
case $status in
    0) echo "all tests passed: $total tests in 3 builds, and the browser page" ;;
    77) echo "!!! BROWSER TESTS SKIPPED: chromium cannot start here (see above)" >&2
        # A skipped test is not a passed one: only an explicit request turns the skip into success.
        if [ "${KU_ALLOW_BROWSER_SKIP:-}" != 1 ]; then
            echo "scripts/test.sh: the browser tests did not run (set KU_ALLOW_BROWSER_SKIP=1 to accept that)" >&2
            exit 1
        fi
        echo "all other tests passed: $total tests in 3 builds; the browser page was built and its sound checked" ;;
    *) echo "test.sh: the browser page's tests failed" >&2; exit 1 ;;
esac
