#!/bin/bash
# End-to-end: a key press and a mouse click each end the demo with status 0; mouse motion, key release
# and a window-close request do not; a mid-run screenshot shows the ring sphere.
# Usage: input.sh DEMO_WINDOWED CLOSE_REQUEST WORKDIR EVENT_PROBE   (run under xvfb-run)
# SPDX-License-Identifier: MIT
set -u
demo=$1 closeRequest=$2 work=$3 eventProbe=$4
. "$(dirname "$0")/lib.sh"
mkdir -p "$work"
export SDL_AUDIODRIVER=dummy  # real time, silent: the timeline advances as it would with sound (run 2)

# Keys and clicks go where the pointer is (no window manager here).
pointIntoWindow() {
    eval "$(xdotool getwindowgeometry --shell "$window")"
    xdotool mousemove $((X + 320)) $((Y + 240))
}

# Milliseconds since the epoch: SECONDS counts whole seconds only.
nowMs() { echo $(($(date +%s%N) / 1000000)); }

note "run 1: the ring sphere is shown; motion, key release and close request are ignored; a key press ends it"
# The ring sphere alone is on screen for the first 6.7 s of music. The music goes to SDL's disk
# driver, slowed (it waits 100 ms after each 23 ms buffer), and the file's length tells how far it
# is: screenshots are taken until one shows the sphere, for as long as the music is before 6 s,
# however few frames a busy machine draws. The brightness builds up frame by frame, so the picture
# is judged by its hue: the sphere's rings are drawn in (0.26, 0.1, 0.11) and glow red. Each
# screenshot is reported.
sound=$work/input1.raw
# The event probe reports each ignored event the demo takes and its loop going on after it.
LD_PRELOAD=$eventProbe SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$sound SDL_DISKAUDIODELAY=100 \
    startDemo "$work/input1.err" "$demo"
started=$(nowMs)
eval "$(xdotool getwindowgeometry --shell "$window")"
shots=0 seen=""
while :; do
    heard=$(($(stat -c %s "$sound" 2>/dev/null || echo 0) / 1764))  # hundredths of a second of music
    [ "$heard" -lt 600 ] && [ $(($(nowMs) - started)) -lt 300000 ] || break
    expectRunning "nothing (while taking screenshots)"
    shots=$((shots + 1))
    shot=$work/ring-sphere-$shots.png
    import -window root "$shot" || fail "screenshot failed"
    read -r red green blue lit <<<"$(convert "$shot" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage \
        -format '%[fx:mean.r] %[fx:mean.g] %[fx:mean.b] ' info: \
        && convert "$shot" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage -colorspace gray \
        -threshold 1% -format '%[fx:mean]' info:)"
    at=$(($(nowMs) - started))
    seen="$seen
  at $at ms, music at $((heard / 100)).$((heard / 10 % 10)) s: mean red $red, green $green, blue $blue; share of lit pixels $lit"
    # Something is drawn, and it is red: what the sphere's colour gives at any brightness.
    if awk -v r="$red" -v g="$green" -v b="$blue" -v lit="$lit" \
        'BEGIN { exit !(lit > 0.005 && r > 0.001 && r > 1.5 * g && r > 1.5 * b) }'; then
        break
    fi
    rm -f "$shot"
    seen="$seen (not the sphere)"
    sleep 0.2
done
note "screenshots:$seen"
[ -e "${shot:-}" ] || fail "no screenshot while the music was before 6 s showed the red ring sphere:$seen"

# Each event is waited for until the demo has taken it and polled again after its loop's end
# test; it must still be running then.
waitHandled() {
    local what=$1 i
    for i in $(seq 1 1200); do
        grep -q "^probe after $2\$" "$work/input1.err" && { expectRunning "$what"; return; }
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    expectRunning "$what"
    fail "the demo did not take $what within 60 s; the probe saw: $(grep '^probe' "$work/input1.err" | tr '\n' ' ')"
}
pointIntoWindow
xdotool mousemove_relative 40 30 mousemove_relative -- -80 -60
waitHandled "mouse motion" motion
# A release reaches the demo only for a key its SDL knows to be down: the key goes down outside
# the window (no window manager: the key goes where the pointer is), and classic SDL learns the
# keyboard's state silently as the pointer enters. SDL2 reports such a key as a press, which
# rightly ends the demo, so under sdl12-compat no release can come alone.
if [ "$sdlKind" = classic ]; then
    xdotool mousemove $((X + WIDTH + 20)) $((Y + HEIGHT + 20)) keydown a
    pointIntoWindow
    xdotool keyup a
    waitHandled "a key release" keyup
fi
"$closeRequest" "$window" || fail "could not send the close request"
waitHandled "a window-close request" quit

pointIntoWindow
xdotool key space
waitExit 30
[ "$status" -eq 0 ] || { cat "$work/input1.err" >&2; fail "key press: exit status $status, expected 0"; }

note "run 2: a mouse click ends it"
startDemo "$work/input2.err" "$demo"
pointIntoWindow
sleep 0.5
xdotool click 1
waitExit 30
[ "$status" -eq 0 ] || { cat "$work/input2.err" >&2; fail "click: exit status $status, expected 0"; }
note "ok"
