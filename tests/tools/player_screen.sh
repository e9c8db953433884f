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

# Waits up to $2 seconds for the pane to show the pattern $1 (a busy machine may be slow to draw).
wait_for() {
    deadline=$(($(date +%s) + $2))
    until pane | grep -q -- "$1"; do
        [ "$(date +%s)" -le "$deadline" ] || fail "the pane never showed '$1' within $2 s"
        sleep 0.1
    done
}

# Waits up to $2 seconds for the pane to stop showing the pattern $1.
wait_gone() {
    deadline=$(($(date +%s) + $2))
    while pane | grep -q -- "$1"; do
        [ "$(date +%s)" -le "$deadline" ] || fail "the pane still shows '$1' after $2 s"
        sleep 0.1
    done
}

# The row shown, or -1 while none is.
row() { r=$(pane | sed -n 's/^row \([0-9]*\) .*/\1/p' | head -n 1); echo "${r:--1}"; }

start() {
    tmux_ kill-session -t play 2>/dev/null || true
    tmux_ new-session -d -s play -x 100 -y 30 \
        "SDL_AUDIODRIVER=dummy '$play' '$song'; echo \"player ended: \$?\"; sleep 60"
    wait_for "track  pattern" 30
}

ended_and_restored() {
    wait_for "player ended: 0" 30
    [ "$(tmux_ display-message -p -t play '#{alternate_on}')" = 0 ] || fail "the terminal is left in the player's screen"
    pane | grep -q "track  pattern" && fail "the player's screen is still shown after it ended"
    return 0
}

start
first=$(row)
[ "$first" -ge 0 ] || fail "no row shown"
deadline=$(($(date +%s) + 30))
until [ "$(row)" -gt "$first" ]; do
    [ "$(date +%s)" -le "$deadline" ] || fail "the row did not advance from $first within 30 s"
    sleep 0.1
done

# Paused, the row settles (the screen may show one more buffer's row), then the right arrow
# moves exactly one bar (16 rows) on, and the row stays there.
tmux_ send-keys -t play Space
wait_for "PAUSED" 30
deadline=$(($(date +%s) + 30))
before=$(row)
sleep 0.3
until [ "$(row)" -eq "$before" ]; do
    [ "$(date +%s)" -le "$deadline" ] || fail "paused, the row kept moving (now $(row))"
    before=$(row)
    sleep 0.3
done
tmux_ send-keys -t play Right
wait_for "^row $((before + 16)) " 30
# Staying put is an absence: the pause gives a moving row time to show, and cannot invent one.
sleep 0.5
[ "$(row)" -eq $((before + 16)) ] || fail "paused at row $((before + 16)), the row moved on to $(row)"
tmux_ send-keys -t play Space
wait_for "playing" 30

tmux_ send-keys -t play 8
wait_for "^    8  .*muted" 30
pane > "$work/screen.txt"
pane | grep -q "^    7  .*muted" && fail "muting track 8 muted track 7"
tmux_ send-keys -t play 8
wait_gone "muted" 30

tmux_ send-keys -t play q
ended_and_restored

start
tmux_ send-keys -t play C-c
ended_and_restored
echo ok
