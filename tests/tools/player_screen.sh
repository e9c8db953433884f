#!/bin/sh
# kusolvanta-play's terminal screen in tmux: the row advances, a mute shows, q and Ctrl+C end it and restore the
# terminal; every message shows, wrapped, and a save replaces them; the tracker view, prompts, bar loops, a small terminal.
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
# A session that outlives the player's: the server would end with its last session, and a new
# session asked for meanwhile would meet a server on its way out.
tmux_ new-session -d -s keep "sleep 900"

fail() {
    echo "FAIL: $1"
    echo "--- the pane:"
    tmux_ capture-pane -p -t play 2>/dev/null || true
    exit 1
}

pane() { tmux_ capture-pane -p -t play; }

# wait_for PATTERN SECONDS: waits for the pane to show the pattern (a busy machine may be slow to
# draw); wait_gone PATTERN SECONDS: for it to stop showing it.
wait_until() {
    deadline=$(($(date +%s) + $3))
    while [ "$(pane | grep -c -- "$2")" "$1" 0 ]; do
        [ "$(date +%s)" -le "$deadline" ] || fail "after $3 s the pane $4 '$2'"
        sleep 0.1
    done
}
wait_for() { wait_until -eq "$1" "$2" "never showed"; }
wait_gone() { wait_until -gt "$1" "$2" "still shows"; }

# The row shown, or -1 while none is.
row() { r=$(pane | sed -n 's/^row \([0-9]*\) .*/\1/p' | head -n 1); echo "${r:--1}"; }

# start [SONG [COLUMNS LINES [OPTION]]]: the player in a fresh pane, its screen up.
start() {
    tmux_ kill-session -t play 2>/dev/null || true
    tmux_ new-session -d -s play -c "$work" -x "${2:-100}" -y "${3:-30}" \
        "SDL_AUDIODRIVER=dummy '$play' ${4:-} '${1:-$song}'; echo \"player ended: \$?\"; sleep 60"
    wait_for "^row [0-9]" 30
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

# Every message shows, a long one wrapped to the width; a save's messages replace the earlier ones.
warned=$work/warned.txt
save() { printf "$1" > "$warned.new" && mv "$warned.new" "$warned"; }
save 'bpm:125\ni1:saha,2,5,1,400,0\ni2:sinus,2,5,1,400,0\np1:c3,x3,e9,E3,B3,Echo1\nt1:p1,loop\nt2:p1,loop\n'
start warned.txt 100 30 --watch  # named from the work folder: the lines wrap alike in every build
for token in sinus x3 e9 E3 B3 Echo1; do
    wait_for "warning: \"$token\" is not a" 30
done
wait_for "^  .*(did you mean sini?)" 30  # the end of the long sinus warning, wrapped onto a line of its own
save 'bpm:125\ni1:saha,2\np1:c3\nt1:p1,loop\n'
wait_for "line 2: instrument 1 needs" 30
wait_gone '"x3"' 30
save 'bpm:125\ni1:saha,2,5,1,400,0\np1:c3,d3\nt1:p1,loop\n'
wait_for "reloaded" 30
wait_gone "instrument 1 needs" 30
# A watched file deleted: said on the screen, while the version read last plays on.
rm "$warned"
wait_for "warned.txt is gone" 30
before=$(row)
deadline=$(($(date +%s) + 30))
while [ "$(row)" -le "$before" ]; do
    [ "$(date +%s)" -le "$deadline" ] || fail "the song stopped when its file was deleted (row $before)"
    sleep 0.1
done
save 'bpm:125\ni1:saha,2,5,1,400,0\np1:c3,e3\nt1:p1,loop\n'
wait_for "reloaded" 30

# The tracker view, what s waits for, a loop of the bar playing.
tmux_ send-keys -t play v
wait_for "^  row   1\b" 30
tmux_ send-keys -t play s
wait_for "^solo track: _" 30
tmux_ send-keys -t play Escape
wait_gone "^solo track:" 30
tmux_ send-keys -t play l
wait_for "loop [0-9]*:[0-9]*" 30
loop=$(pane | sed -n 's/.*loop \([0-9]*\):\([0-9]*\).*/\1 \2/p' | head -n 1)
set -- $loop
[ $(($1 % 16)) -eq 0 ] && [ $(($2 - $1)) -eq 16 ] || fail "l looped rows $1 to $2, not one bar"
tmux_ send-keys -t play q
ended_and_restored

# A song of one line near the size bound, with a token the warning quotes: shown at once (the
# warning quotes the token's start), and q still ends the player.
long=$work/long.txt
{ printf 'bpm:125\ni1:saha,2,5,1,400,0\nt1:p1,loop\np1:c3,a3;'; head -c 1000000 /dev/zero | tr '\0' q; printf '\n'; } > "$long"
start long.txt 100 30
wait_for 'warning: "a3;qqqq*\.\.\." is not' 30
asked=$(date +%s%N)
tmux_ send-keys -t play q
ended_and_restored
echo "-- q with a 1 MB line on the screen: ended within $(( ($(date +%s%N) - asked) / 1000000 )) ms (polled every 0.1 s)"

# A small terminal still shows the position and the keys.
start "$song" 30 8
pane | tail -n 1 | grep -q "^q quit" || fail "a 30x8 screen does not end with the keys"
tmux_ send-keys -t play q
ended_and_restored
echo ok
