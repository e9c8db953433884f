#!/bin/bash
# End-to-end: full screen shows the whole picture, with and without a window manager (openbox).
# SPDX-License-Identifier: MIT
# Classic SDL 1.2 cannot switch Xvfb's screen to 640x480 and centres the picture in black;
# sdl12-compat scales it to fill the screen's height (all of a 4:3 screen).
# Usage: full-screen.sh DEMO WORKDIR   (run under with-xvfb.sh)
set -u
demo=$1 work=$2
. "$(dirname "$0")/lib.sh"
mkdir -p "$work"
command -v openbox >/dev/null || fail "openbox is not installed (Debian package openbox)"

read -r screenW screenH <<<"$(xwininfo -root | awk '/-geometry/ { split($2, s, /[x+-]/); print s[1], s[2] }')"

# placement NAME W H X Y: why the box around the lit pixels is not where the picture belongs, or
# nothing when it is.
placement() {
    local name=$1 w=$2 h=$3 x=$4 y=$5
    local left=$(((screenW - 640) / 2)) top=$(((screenH - 480) / 2))
    if [ "$sdlKind" = classic ]; then
        ((x >= left && y >= top && x + w <= left + 640 && y + h <= top + 480)) \
            || { echo "$name: the picture is not the centred 640x480 view"; return; }
        ((h >= 300)) || echo "$name: the centred view shows too little of the ring sphere"
    else
        # Drawn at 640x480 the sphere could not be taller than 480 lines.
        ((h > screenH * 3 / 4)) || { echo "$name: the picture is not scaled to the screen's height"; return; }
        ((x + w / 2 > screenW / 2 - 64 && x + w / 2 < screenW / 2 + 64)) || echo "$name: the scaled picture is not centred"
    fi
}

# checkPicture NAME: the ring sphere fills most of the 640x480 view from top to bottom once it has
# faded in; the box around its lit pixels tells how the picture was placed. The sphere is up for
# the first 6.7 s of music. The music goes to SDL's disk driver, slowed (it waits 100 ms after
# each 23 ms buffer), and the file's length tells how far it is: screenshots are taken until one
# shows the sphere placed as it should be, for as long as the music is before 6 s, however slowly
# a busy machine draws; every one is reported on failure.
checkPicture() {
    local name=$1 shot=$work/$1.png sound=$work/$1.raw
    SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$sound SDL_DISKAUDIODELAY=100 startDemo "$work/$name.err" "$demo"
    local started=$SECONDS seen="" problem="" mode box w h x y heard
    while :; do
        heard=$(($(stat -c %s "$sound" 2>/dev/null || echo 0) / 1764))  # hundredths of a second of music
        expectRunning "nothing (while taking screenshots)"
        mode=$(displayMode)
        [ "$mode" = "full screen" ] || fail "$name: the demo opened in a $mode"
        import -window root "$shot" || fail "screenshot failed"
        box=$(convert "$shot" -colorspace gray -threshold 8% -format '%@' info: 2>/dev/null)
        IFS='x+' read -r w h x y <<<"$box"
        w=${w:-0} h=${h:-0} x=${x:-0} y=${y:-0}
        seen="$seen
  at $((SECONDS - started)) s, music at $((heard / 100)).$((heard / 10 % 10)) s: lit pixels within ${w}x${h}+${x}+${y}"
        problem=$(placement "$name" "$w" "$h" "$x" "$y")
        [ -n "$problem" ] || break
        [ "$heard" -lt 600 ] && [ $((SECONDS - started)) -lt 300 ] \
            || fail "$problem; the screenshots of ${screenW}x${screenH}:$seen"
        sleep 0.3
    done
    note "$name: lit pixels within ${w}x${h}+${x}+${y} of ${screenW}x${screenH} (screenshot $shot)"
    endWithKey
}

note "full screen without a window manager"
checkPicture bare

note "full screen under openbox"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null' EXIT
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    kill -0 "$wm" 2>/dev/null || { cat "$work/openbox.log" >&2; fail "openbox did not start"; }
    sleep 0.05
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || fail "openbox did not take over the screen"
checkPicture openbox
note "ok"
