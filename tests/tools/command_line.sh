#!/bin/bash
# Every program and script answers --help and -h (usage on stdout, status 0, nothing done) and
# refuses an unknown option with one line on stderr and status 2; the programs also answer --version.
# Usage: command_line.sh SOURCE_DIR BUILD_DIR
# SPDX-License-Identifier: MIT
set -u
source=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"  # a script that took "--help" for a file name would leave it here
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# check NAME STATUS STDOUT_PATTERN STDERR_LINES COMMAND...   (an empty pattern: nothing on stdout)
check() {
    local name=$1 status=$2 pattern=$3 lines=$4 rc=0
    shift 4
    timeout 20 "$@" >out 2>err </dev/null || rc=$?
    [ "$rc" -eq "$status" ] || fail "$name: status $rc, expected $status; stderr: $(cat err)"
    if [ -z "$pattern" ]; then
        [ ! -s out ] || fail "$name: wrote to stdout: $(head -3 out)"
    else
        grep -q -- "$pattern" out || fail "$name: stdout does not show '$pattern': $(head -3 out)"
    fi
    [ "$(grep -c '' err)" -eq "$lines" ] || fail "$name: $(grep -c '' err) stderr line(s), expected $lines: $(cat err)"
    if [ "$status" -eq 2 ]; then
        grep -q '(try --help)$' err || fail "$name: the error does not point to --help: $(cat err)"
    fi
}

programs="$build/src/tools/kusolvanta-render $build/src/tools/kusolvanta-capture $build/src/tools/player/kusolvanta-play"
scripts="run.sh test.sh deps.sh fuzz.sh golden.sh e2e-startup.sh web.sh stress-tests.sh compose-song.py song-analysis.py
         flash-analysis.py compare-captures.py"
for program in $programs; do
    for help in --help -h; do
        check "$(basename "$program") $help" 0 '^usage: ' 0 "$program" "$help"
    done
    check "$(basename "$program") --bogus" 2 '' 1 "$program" --bogus
    check "$(basename "$program") --version" 0 "^$(basename "$program") [0-9][0-9.]*$" 0 "$program" --version
done
# The build's own constants printer (not installed: no --version).
constants=$build/data/kusolvanta-constants
for help in --help -h; do
    check "kusolvanta-constants $help" 0 '^usage: ' 0 "$constants" "$help"
done
check "kusolvanta-constants --bogus" 2 '' 1 "$constants" --bogus
check "kusolvanta-constants --json" 0 '"scenes"' 0 "$constants" --json
for script in $scripts; do
    [ -x "$source/scripts/$script" ] || fail "scripts/$script is not executable"
    for help in --help -h; do
        check "$script $help" 0 '^usage: ' 0 "$source/scripts/$script" "$help"
    done
    check "$script --bogus" 2 '' 1 "$source/scripts/$script" --bogus
done

# The demo: an unknown option is refused before anything starts (a misspelt --reduce-flashes must
# not show the flashing demo in silence); -w first still counts, and help comes after it. No
# display is needed: each of these ends before one is opened.
demo=$build/src/driver/kusolvanta
for help in --help -h "-w --help" "--reduce-flashes -w -h"; do
    check "kusolvanta $help" 0 '^usage: kusolvanta' 0 env -u DISPLAY "$demo" $help
done
check "kusolvanta --version" 0 '^kusolvanta [0-9][0-9.]*$' 0 env -u DISPLAY "$demo" --version
for bad in --reduce-flashs --reduce-flashes=1 --bogus -w2 -W "-w --reduce-flashes -x" "word --nope" --watch "-w --watch" \
    --scenes --scenes= "--song x --scenes"; do
    check "kusolvanta $bad" 2 '' 1 env -u DISPLAY "$demo" $bad
done
check "kusolvanta --long" 2 '' 1 env -u DISPLAY "$demo" "--$(printf 'x%.0s' $(seq 1 5000))"
grep -q 'x\.\.\. (try --help)$' err || fail "kusolvanta: a long unknown option is not cut: $(head -c 200 err)"

left=$(ls -A | grep -v -x -e out -e err)
[ -z "$left" ] || fail "files left in the working directory: $left"
[ "$failed" -eq 0 ] && echo "ok"
exit "$failed"
