#!/bin/sh
# kusolvanta-play's terminal screen in tmux: the row advances, a mute shows, q and Ctrl+C end it and restore the terminal.
# SPDX-License-Identifier: MIT
set -eu
play=$1
song=$2
work=$3
mkdir -p "$work"
socket="ku-play-$$"
# tmux will not start its server for an unknown or dumb terminal, as under ctest.
tmux_() { TERM=xterm tmux -L "$socket" "$@"; }
trap 'tmux_ kill-server 2>/dev/null || true' EXIT

fail() {
    echo "FAIL: $1"
    echo "--- the pane:"
    tmux_ capture-pane -p -t play 2>/dev/null || true
    exit 1
}

pane() { tmux_ capture-pane -p -t play; }

# Waits up to $2 tenths of a second for the pane to show the pattern $1.
wait_for() {
    n=0
    until pane | grep -q -- "$1"; do
        n=$((n + 1))
        [ "$n" -le "$2" ] || fail "the pane never showed '$1'"
        sleep 0.1
    done
}

row() { pane | sed -n 's/^row \([0-9]*\) .*/\1/p' | head -n 1; }

start() {
    tmux_ kill-session -t play 2>/dev/null || true
    tmux_ new-session -d -s play -x 100 -y 30 \
        "SDL_AUDIODRIVER=dummy '$play' '$song'; echo \"player ended: \$?\"; sleep 60"
    wait_for "track  pattern" 100
}

ended_and_restored() {
    wait_for "player ended: 0" 50
    [ "$(tmux_ display-message -p -t play '#{alternate_on}')" = 0 ] || fail "the terminal is left in the player's screen"
    pane | grep -q "track  pattern" && fail "the player's screen is still shown after it ended"
    return 0
}

start
first=$(row)
sleep 1
second=$(row)
[ -n "$first" ] && [ -n "$second" ] && [ "$second" -gt "$first" ] || fail "the row did not advance ($first, then $second)"

# Paused, the right arrow moves exactly one bar (16 rows) on, and the row stays there.
tmux_ send-keys -t play Space
wait_for "PAUSED" 20
sleep 0.3
before=$(row)
tmux_ send-keys -t play Right
wait_for "^row $((before + 16)) " 100
sleep 0.5
[ "$(row)" -eq $((before + 16)) ] || fail "paused at row $((before + 16)), the row moved on to $(row)"
tmux_ send-keys -t play Space
wait_for "playing" 20

tmux_ send-keys -t play 8
wait_for "^    8  .*muted" 20
pane > "$work/screen.txt"
pane | grep -q "^    7  .*muted" && fail "muting track 8 muted track 7"
tmux_ send-keys -t play 8
sleep 0.3
pane | grep -q "muted" && fail "a second 8 did not bring track 8 back"

tmux_ send-keys -t play q
ended_and_restored

start
tmux_ send-keys -t play C-c
ended_and_restored
echo ok
