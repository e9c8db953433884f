#!/bin/bash
# End-to-end: no display, no audio device, no GL video mode, a rejected song, a song or scene file
# that cannot be read or is outside the format: one clear line on stderr and status 1.
# Usage: failures.sh DEMO WORKDIR BAD_SONG_DEMO   (no X server needed; the last is the demo built
# around a rejected embedded song)
# SPDX-License-Identifier: MIT
set -u
demo=$1 work=$2 badSongDemo=$3
. "$(dirname "$0")/lib.sh"
mkdir -p "$work"

# expectFailureOf PROGRAM NAME PATTERN ENV...: the run must exit 1 with exactly one stderr line
# matching PATTERN and nothing on stdout (no library noise, no terminal escape codes).
# expectFailure NAME PATTERN ENV...: the same for the demo. The program's arguments: demoArgs.
demoArgs=(-w)
expectFailureOf() {
    local program=$1 name=$2 pattern=$3
    shift 3
    local err=$work/$name.err status=0
    # stdout too: a console video driver may draw into the terminal before the mode fails.
    env "$@" timeout --kill-after=5 30 "$program" "${demoArgs[@]}" >"$work/$name.out" 2>"$err" || status=$?
    note "$name: status $status: $(cat "$err")"
    [ "$status" -eq 1 ] || fail "$name: exit status $status, expected 1"
    [ "$(grep -c . "$err")" -eq 1 ] || fail "$name: expected one line on stderr"
    grep -q -- "$pattern" "$err" || fail "$name: stderr does not say '$pattern'"
    [ ! -s "$work/$name.out" ] || fail "$name: wrote to stdout: $(head -c 200 "$work/$name.out" | cat -v)"
}
expectFailure() {
    expectFailureOf "$demo" "$@"
}

# No DISPLAY: not SDL's text-terminal fallback (which has no OpenGL and draws escape codes), but X's failure.
expectFailure no-display "kusolvanta: cannot initialise SDL video (is DISPLAY set?)" -u DISPLAY -u WAYLAND_DISPLAY \
    -u SDL_VIDEODRIVER SDL_AUDIODRIVER=dummy
# The framebuffer console driver without a framebuffer: SDL's video does not come up at all.
expectFailure no-framebuffer "kusolvanta: cannot initialise SDL video" -u DISPLAY SDL_VIDEODRIVER=fbcon \
    SDL_AUDIODRIVER=dummy
# A video driver that exists but has no OpenGL: the mode cannot be set.
expectFailure no-gl-mode "$videoModeError" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
# No audio driver at all.
expectFailure no-audio-driver "SDL_AUDIODRIVER=dummy" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=none-such
# No sound card: ALSA's own complaints stay off the terminal.
expectFailure no-sound-card "kusolvanta: cannot open the audio device" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=alsa \
    AUDIODEV=hw:99
# An audio driver that starts but whose device cannot be opened.
expectFailure no-audio-device "cannot open the audio device.*SDL_AUDIODRIVER=dummy" SDL_VIDEODRIVER=dummy \
    SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/no-such-dir/out.raw"
# A rejected embedded song is named, and stops the start before the display is touched.
expectFailureOf "$badSongDemo" rejected-song \
    "kusolvanta: the built-in song is rejected: line 2: track 1 plays, but there is no instrument line i1" \
    SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
# --song: a file that cannot be read, and one outside the format, stop the start the same way.
demoArgs=(--song "$work/no-such-song.txt" -w)
expectFailure unreadable-song "kusolvanta: $work/no-such-song.txt: No such file or directory" \
    SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
printf 'bpm:125\nt1:p9\n' >"$work/bad-song.txt"
demoArgs=(-w --song="$work/bad-song.txt")
expectFailure rejected-song-file \
    "kusolvanta: $work/bad-song.txt: line 2: track 1 plays, but there is no instrument line i1" \
    SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
# --scenes: read and checked before anything of SDL, so even without a display the file is named.
demoArgs=(-w --scenes "$work/no-such-scenes.txt")
expectFailure unreadable-scenes "kusolvanta: $work/no-such-scenes.txt: No such file or directory" \
    -u DISPLAY -u WAYLAND_DISPLAY SDL_AUDIODRIVER=dummy
printf 'end: 64\nscene 0: chain, glow 2\nscene 16: spirals chian\n' >"$work/bad-scenes.txt"
demoArgs=(--scenes="$work/bad-scenes.txt" -w)
expectFailure rejected-scenes "kusolvanta: $work/bad-scenes.txt: line 3, column 19: expected the scene's effects \
(title-ring, ring-sphere, spirals, chain) or none, found \"chian\"" -u DISPLAY -u WAYLAND_DISPLAY SDL_AUDIODRIVER=dummy
# Scenes that end with the song cannot play a song that never ends.
printf 'end: song\nscene 0: chain\n' >"$work/song-end.txt"
printf 'bpm:125\ni1:sini,2,6,1,2000,0,0\np1:c3\nt1:p1,loop\n' >"$work/loop-song.txt"
demoArgs=(-w --scenes "$work/song-end.txt" --song "$work/loop-song.txt")
expectFailure endless-song "kusolvanta: $work/song-end.txt: line 1: the scenes end with the song (end: song), but" \
    SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
note "ok"
