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
export SDL_AUDIODRIVER=dummy
command -v openbox >/dev/null || fail "openbox is not installed (Debian package openbox)"

read -r screenW screenH <<<"$(xwininfo -root | awk '/-geometry/ { split($2, s, /[x+-]/); print s[1], s[2] }')"

# checkPicture NAME: a screenshot 4 s in, when the ring sphere has faded in and fills most of the
# 640x480 view from top to bottom; the box around its lit pixels tells how it was placed.
checkPicture() {
    local name=$1 shot=$work/$1.png
    startDemo "$work/$name.err" "$demo"
    local started=$SECONDS
    while [ $((SECONDS - started)) -lt 4 ]; do sleep 0.2; done
    expectRunning "nothing (before the screenshot)"
    local mode
    mode=$(displayMode)
    import -window root "$shot" || fail "screenshot failed"
    endWithKey
    [ "$mode" = "full screen" ] || fail "$name: the demo opened in a $mode"
    local box w h x y
    box=$(convert "$shot" -colorspace gray -threshold 8% -format '%@' info:)
    IFS='x+' read -r w h x y <<<"$box"
    note "$name: lit pixels within ${w}x${h}+${x}+${y} of ${screenW}x${screenH} (screenshot $shot)"
    local left=$(((screenW - 640) / 2)) top=$(((screenH - 480) / 2))
    if [ "$sdlKind" = classic ]; then
        ((x >= left && y >= top && x + w <= left + 640 && y + h <= top + 480)) \
            || fail "$name: the picture is not the centred 640x480 view"
        ((h >= 300)) || fail "$name: the centred view shows too little of the ring sphere"
    else
        # Drawn at 640x480 the sphere could not be taller than 480 lines.
        ((h > screenH * 3 / 4)) || fail "$name: the picture is not scaled to the screen's height"
        ((x + w / 2 > screenW / 2 - 64 && x + w / 2 < screenW / 2 + 64)) \
            || fail "$name: the scaled picture is not centred"
    fi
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
