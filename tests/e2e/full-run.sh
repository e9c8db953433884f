#!/bin/bash
# End-to-end: the demo runs on disk audio to its own end, exits 0 and plays exactly the engine's stream, with its song and one given.
# Usage: full-run.sh DEMO RENDER WORKDIR   (run under xvfb-run)
# SPDX-License-Identifier: MIT
set -u
demo=$1 render=$2 work=$3
. "$(dirname "$0")/lib.sh"
mkdir -p "$work"

# runToEnd NAME END_FRAME [DEMO_ARGS...]: the demo with those arguments to its end; its stream must
# reach END_FRAME frames of music and be the renderer's for the same song.
runToEnd() {
    local name=$1 endFrame=$2
    shift 2
    local stream=$work/$name.raw
    rm -f "$stream"
    note "running $demo $* to its end on SDL's disk audio"
    SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$stream SDL_DISKAUDIODELAY=0 startDemo "$work/$name.err" "$demo" "$@"
    waitExit 600
    [ "$status" -eq 0 ] || { cat "$work/$name.err" >&2; fail "$name: exit status $status, expected 0"; }
    if grep -q "ThreadSanitizer" "$work/$name.err"; then
        cat "$work/$name.err" >&2
        fail "ThreadSanitizer reported"
    fi

    "$render" --quiet --raw --output "$work/$name-render.raw" "$@" || fail "kusolvanta-render failed"
    python3 - "$stream" "$work/$name-render.raw" "$endFrame" <<'PY' || fail "$name: the demo's audio differs from kusolvanta-render's"
import sys
demo = open(sys.argv[1], "rb").read()
ref = open(sys.argv[2], "rb").read()
# The disk driver writes silent buffers while the device is still paused: compare from the
# first non-zero byte of each, which must lie at the same place within a 4096-byte buffer.
d = next((i for i, b in enumerate(demo) if b), None)
r = next((i for i, b in enumerate(ref) if b), None)
if d is None or r is None:
    sys.exit("a stream is all silence")
if (d - r) % 4096:
    sys.exit(f"the music starts at byte {d} of the demo's stream, {r} of the render: not buffer-aligned")
# The timeline ends once its last row's frames are mixed, so the demo has written at least that
# much music (the render's offset r is silence at the start of the song itself). Everything the
# render also covers must be identical.
end = int(sys.argv[3])
music = len(demo) - (d - r)
if music < end * 4:
    sys.exit(f"the demo wrote only {music} bytes of music, it cannot have reached its end")
# Past its end the demo's device keeps playing until SDL closes it, and SDL may write silent
# buffers while it does (sdl12-compat stops calling the demo before it closes SDL2's device):
# silence from a buffer start to the end of the stream, all of it after the end, is the close.
n = min(len(demo) - d, len(ref) - r)
if demo[d:d + n] != ref[r:r + n]:
    first = next(i for i in range(n) if demo[d + i] != ref[r + i])
    closing = (d + first) // 4096 * 4096
    if closing - d >= end * 4 and not any(demo[closing:]):
        print(f"-- {len(demo) - closing} bytes of silence as the device closed, after the end")
        n = closing - d
    else:
        sys.exit(f"first difference at byte {first} of the music; the demo wrote {music} bytes of "
                 f"music, its end is at byte {end * 4}, the render has {len(ref) - r}")
print(f"-- {n} bytes of music identical (demo offset {d}, render offset {r})")
PY
}

# The demo's own song: its timeline ends after row 1087 of 5292 frames.
runToEnd demo $((4096 + 136 * 8 * 5292))
# A song of the user's at 140 bpm (rows of 4725 frames): the same timeline at its rows, its sound.
printf 'bpm:140\ni1:sini,2,6,1,2000,0,0\ni2:saha,2,6,1,2000,0,0\np1:c3,e3,g3,c4\np2:a2,00,e3,00\nt1:p1,loop\nt2:p2,loop\n' \
    >"$work/fast.txt"
runToEnd fast $((4096 + 136 * 8 * 4725)) --song "$work/fast.txt"
note "ok"
