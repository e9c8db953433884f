#!/bin/bash
# End-to-end: the demo on a real PulseAudio server; the server receives the synthesizer's stream bit for bit.
# SPDX-License-Identifier: MIT
# A private server (a user daemon with a null sink, no hardware) is started here; what reaches
# the sink is recorded from its monitor with parec and compared, from the first non-silent
# sample, with kusolvanta-render --raw (big-endian; SDL or the server swaps the bytes, and
# nothing may change a sample). Exits 77 (a skip) only when the server cannot start.
# Usage: pulseaudio.sh DEMO RENDER WORKDIR   (run under with-xvfb.sh)
set -u
demo=$1 render=$2 work=$3
. "$(dirname "$0")/lib.sh"
mkdir -p "$work"
for tool in pulseaudio parec pactl; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (Debian packages pulseaudio and pulseaudio-utils)"
done

# A short runtime directory: the server's socket path must fit in 108 bytes.
runtime=$(mktemp -d /tmp/ku-pulse.XXXXXX)
export XDG_RUNTIME_DIR=$runtime HOME=$runtime PULSE_RUNTIME_PATH=$runtime PULSE_STATE_PATH=$runtime/state
export PULSE_SERVER=unix:$runtime/native
server="" recorder=""
cleanup() {
    [ -n "$recorder" ] && kill "$recorder" 2>/dev/null
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$runtime"
}
trap cleanup EXIT

pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --realtime=no --high-priority=no \
    --log-target=stderr \
    --load="module-native-protocol-unix socket=$runtime/native auth-anonymous=1" \
    --load="module-null-sink sink_name=ku rate=44100 format=s16le channels=2" 2>"$work/server.log" &
server=$!
for _ in $(seq 200); do
    pactl info >/dev/null 2>&1 && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.05
done
if ! pactl info >/dev/null 2>&1; then
    tail -n 5 "$work/server.log" >&2
    echo "SKIP: the PulseAudio server did not start (log: $work/server.log)"
    exit 77
fi
note "PulseAudio $(pactl info | sed -n 's/^Server Version: //p'): null sink ku, s16le 44100 Hz stereo"

# SDL's PulseAudio driver, by its name in classic SDL 1.2 and in SDL2. A 2 s buffer keeps a busy
# machine from starving the server; it changes no sample.
if [ "$sdlKind" = classic ]; then driver=pulse; else driver=pulseaudio; fi
export SDL_AUDIODRIVER=$driver PULSE_LATENCY_MSEC=2000
"$render" --raw --seconds 30 --output "$work/render.raw" || fail "kusolvanta-render failed"

# playOnce: records about 10 s of the demo on the server and compares; returns 3 for an underrun
# (the server played silence because the demo's samples came too late: the machine was too
# busy), 1 for any other difference.
playOnce() {
    rm -f "$work/received.raw"
    parec --device=ku.monitor --format=s16le --rate=44100 --channels=2 --raw >"$work/received.raw" &
    recorder=$!
    for _ in $(seq 200); do
        [ -s "$work/received.raw" ] && break
        sleep 0.05
    done
    [ -s "$work/received.raw" ] || fail "parec records nothing from the sink's monitor"

    startDemo "$work/demo.err" "$demo" -w
    sleep 2
    local streams
    streams=$(pactl list short sink-inputs)
    [ -n "$streams" ] || fail "the demo plays no stream on the server"
    note "the demo's stream on the server: $streams"
    sleep 8
    expectRunning "nothing (before SIGTERM)"
    kill -TERM "$pid"
    waitExit 10
    [ "$status" -eq 0 ] || { cat "$work/demo.err" >&2; fail "exit status $status, expected 0"; }
    sleep 0.5
    kill "$recorder"
    wait "$recorder" 2>/dev/null
    recorder=""

    python3 - "$work/received.raw" "$work/render.raw" <<'PY'
import sys
received = open(sys.argv[1], "rb").read()
render = open(sys.argv[2], "rb").read()
# The renderer writes big-endian samples, the sink keeps little-endian ones.
expected = bytearray(len(render))
expected[0::2], expected[1::2] = render[1::2], render[0::2]
FRAME = 4

def first_sound(data):
    return next((i for i in range(0, len(data) - FRAME + 1, FRAME) if any(data[i:i + FRAME])), None)

start = first_sound(received)
if start is None:
    sys.exit("the server received only silence")
end = len(received) - first_sound(received[::-1])
music = received[start:end]
first = first_sound(expected)
want = expected[first:first + len(music)]
seconds = len(music) / (44100 * FRAME)
if seconds < 5:
    sys.exit(f"only {seconds:.2f} s of music reached the server")
if music != want:
    at = next(i for i in range(0, len(music), FRAME) if music[i:i + FRAME] != want[i:i + FRAME])
    where = f"at frame {at // FRAME} of the music ({at / FRAME / 44100:.3f} s)"
    if not any(music[at:at + FRAME]):
        print(f"-- the server played silence {where}: an underrun")
        sys.exit(3)
    sys.exit(f"first difference {where}")
print(f"-- {len(music) // FRAME} frames ({seconds:.2f} s) of music on the server identical to the renderer's")
PY
}

# An underrun is the machine's timing, not a changed sample: such a run (and only such a run) is
# retried, at most twice.
for try in 1 2 3; do
    result=0
    playOnce || result=$?
    [ "$result" -eq 0 ] && break
    [ "$result" -eq 3 ] && [ "$try" -lt 3 ] && { note "retrying (attempt $((try + 1)) of 3) after an underrun"; continue; }
    fail "the server did not receive the synthesizer's stream"
done
note "ok"
