#!/bin/bash
# End-to-end: the studio (--watch). Quick presses of Right add up to a jump of as many bars; a save
# of the scenes shows, a refused one is said in one line and the last good scenes go on; a save of
# the song is heard, a refused one is said and the last good version plays on; other keys do not
# end it, Escape does (status 0).
# Usage: studio.sh DEMO WORKDIR   (run under with-xvfb.sh)
# SPDX-License-Identifier: MIT
set -u
demo=$1 work=$2
. "$(dirname "$0")/lib.sh"
rm -rf "$work"
mkdir -p "$work"
song=$work/song.txt scenes=$work/scenes.txt sound=$work/studio.raw err=$work/studio.err

# Silent at first: its one pattern holds no note.
printf 'bpm:125\ni1:sini,2,6,1,2000,0,0\np1:00,00,00,00\nt1:p1,loop\n' >"$song"
# Dark until row 160 (19 s in at 125 bpm), then the ring sphere under a strong glow.
printf 'end: 1000\nscene 0: none, feedback 0, glow 0\nscene 160: ring-sphere, feedback 0.9, glow 6\n' >"$scenes"

# Milliseconds since the epoch.
nowMs() { echo $(($(date +%s%N) / 1000000)); }
# The window's mean grey level, 0 to 1.
brightness() {
    eval "$(xdotool getwindowgeometry --shell "$window")"
    import -window root "$work/shot.png" || fail "screenshot failed"
    convert "$work/shot.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage -colorspace gray -format '%[fx:mean]' info:
}
# waitFor WHAT SECONDS COMMAND...: polls COMMAND until it succeeds, or fails naming WHAT.
waitFor() {
    local what=$1 limit=$2 started
    shift 2
    started=$(nowMs)
    until "$@"; do
        expectRunning "$what"
        [ $(($(nowMs) - started)) -lt $((limit * 1000)) ] || fail "$what: not seen within $limit s ($seen)"
        sleep 0.2
    done
}
bright() { seen="brightness $(brightness)"; awk -v b="${seen#brightness }" 'BEGIN { exit !(b > 0.02) }'; }
dark() { seen="brightness $(brightness)"; awk -v b="${seen#brightness }" 'BEGIN { exit !(b < 0.005) }'; }
said() { seen="stderr: $(tr '\n' '|' <"$err")"; grep -q -- "$1" "$err"; }
soundAfter() { seen="first sound at byte $(firstNonZero "$sound")"; [ "${seen##* }" -ge "$1" ]; }
musicSeconds() { echo $(($(stat -c %s "$sound" 2>/dev/null || echo 0) / 176400)); }

# Paced like a device: 23 ms a buffer.
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$sound SDL_DISKAUDIODELAY=23 \
    startDemo "$err" "$demo" -w --watch --song "$song" --scenes "$scenes"
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove $((X + 320)) $((Y + 240))

note "a key that is not the studio's does nothing; ten quick presses of Right jump ten bars, to row 160"
waitFor "the first dark frames" 60 dark
xdotool key x
xdotool key --delay 20 Right Right Right Right Right Right Right Right Right Right
waitFor "the ring sphere of row 160 after ten bars' jumps" 60 bright
music=$(musicSeconds)
note "bright after $music s of music (row 160 would come at 19 s without the jumps)"
[ "$music" -lt 19 ] || fail "the sphere came with the music's own pace ($music s), not by the jumps"

note "a save of the scenes shows; a refused one is said and the last good scenes go on"
printf 'end: 1000\nscene 0: none, feedback 0, glow 0\n' >"$scenes"
waitFor "the saved dark scenes" 60 dark
printf 'end: 1000\nscene 0: ring-spere\n' >"$scenes"
waitFor "the scenes' refusal" 60 said "scenes.txt: line 2, column 10: expected the scene's effects .*(the last good scenes go on)"
dark || fail "the refused scenes changed the picture ($seen)"

note "a save of the song is heard; a refused one is said and the last good version plays on"
silentUpTo=$(stat -c %s "$sound")
[ "$(firstNonZero "$sound")" -eq -1 ] || fail "the silent song sounded before its save"
printf 'bpm:125\ni1:sini,2,6,1,2000,0,0\np1:c3,00,00,00\nt1:p1,loop\n' >"$song"
waitFor "the saved song's sound" 60 soundAfter "$silentUpTo"
printf 'bpm:125\nt1:p9\n' >"$song"
waitFor "the song's refusal" 60 said "song.txt: line 2: .*(the last good version plays on)"
expectRunning "a refused song"

note "Escape ends the studio"
xdotool key Escape
waitExit 30
[ "$status" -eq 0 ] || fail "exit status $status after Escape"
note "ok"
