#!/bin/bash
# End-to-end: full screen by default; windowed for a first argument of exactly "-w" or a program
# name ending in 'w', with --reduce-flashes anywhere left out of that count (-w2 and -W are refused
# as unknown options: tests/tools/command_line.sh).  Usage: display-mode.sh DEMO ALIAS WORKDIR   (run under xvfb-run)
# SPDX-License-Identifier: MIT
set -u
demo=$1 alias=$2 work=$3
. "$(dirname "$0")/lib.sh"
mkdir -p "$work"
export SDL_AUDIODRIVER=dummy

check() {
    local expected=$1
    shift
    startDemo "$work/display.err" "$@"
    sleep 0.5
    local mode
    mode=$(displayMode)
    endWithKey
    note "$(basename "$1") ${*:2}: $mode"
    [ "$mode" = "$expected" ] || fail "$*: $mode, expected $expected"
}
check "full screen" "$demo"
check "window" "$demo" -w
check "full screen" "$demo" x -w
check "window" "$alias"
check "window" "$alias" -w
check "full screen" "$demo" --reduce-flashes
check "window" "$demo" --reduce-flashes -w
check "window" "$demo" -w --reduce-flashes
check "full screen" "$demo" --reduce-flashes x -w
check "window" "$alias" --reduce-flashes
note "ok"
