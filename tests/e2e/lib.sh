# Shared helpers of the end-to-end scripts: running the demo with its retry rule, waiting, checking.
# Sourced, not run. Scripts set -u and call fail() on the first broken expectation.
# SPDX-License-Identifier: MIT

videoModeError="cannot set the 640x480 OpenGL video mode"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

note() {
    echo "-- $*"
}

# The SDL 1.2 under test: classic SDL 1.2 (the system's libSDL-1.2), or, with KU_SDL_COMPAT_DIR set,
# sdl12-compat (SDL 1.2 over SDL2) from that directory, chosen through LD_LIBRARY_PATH as users do.
if [ -n "${KU_SDL_COMPAT_DIR:-}" ]; then
    [ -e "$KU_SDL_COMPAT_DIR/libSDL-1.2.so.0" ] \
        || fail "sdl12-compat is not installed (no $KU_SDL_COMPAT_DIR/libSDL-1.2.so.0; Debian package libsdl1.2-compat)"
    export LD_LIBRARY_PATH=$KU_SDL_COMPAT_DIR${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
    sdlKind=sdl12-compat
else
    sdlKind=classic
fi
note "SDL 1.2: $sdlKind"

# startDemo ERRFILE CMD...: starts in the background and waits for its window; sets `pid` and
# `window`. A start that ends with the video-mode error is retried, at most twice.
startDemo() {
    local errFile=$1
    shift
    local try waited
    for try in 1 2 3; do
        "$@" 2>"$errFile" &
        pid=$!
        window=""
        for waited in $(seq 1 200); do
            window=$(xdotool search --name "^Ku Solvanta\$" 2>/dev/null | head -n1 || true)
            if [ -n "$window" ]; then
                expectSdlKind "$pid"
                return 0
            fi
            if ! kill -0 "$pid" 2>/dev/null; then
                break
            fi
            sleep 0.05
        done
        status=0
        wait "$pid" || status=$?
        if [ "$status" -eq 1 ] && grep -q "$videoModeError" "$errFile" && [ "$try" -lt 3 ]; then
            note "retrying (attempt $((try + 1)) of 3): the run got no GL context: $(head -n1 "$errFile")"
            continue
        fi
        cat "$errFile" >&2
        fail "no demo window appeared (status $status)"
    done
}

# expectSdlKind PID: the running demo has loaded the SDL 1.2 under test, and only that one.
expectSdlKind() {
    local maps
    maps=$(grep -o '/[^ ]*libSDL[^ ]*' "/proc/$1/maps" | sort -u)
    if [ "$sdlKind" = sdl12-compat ]; then
        grep -q "^$KU_SDL_COMPAT_DIR/libSDL-1.2" <<<"$maps" && grep -q 'libSDL2' <<<"$maps" \
            || fail "the demo did not load sdl12-compat and SDL2: $(echo $maps)"
    else
        grep -q 'libSDL-1.2' <<<"$maps" && ! grep -q -e 'libSDL2' -e 'sdl12-compat' <<<"$maps" \
            || fail "the demo did not load classic SDL 1.2 alone: $(echo $maps)"
    fi
}

# waitExit SECONDS: waits for `pid` to end; sets `status`; fails if it is still running.
waitExit() {
    local limit=$1 i
    for i in $(seq 1 $((limit * 20))); do
        if ! kill -0 "$pid" 2>/dev/null; then
            status=0
            wait "$pid" || status=$?
            return 0
        fi
        sleep 0.05
    done
    # A hang must be diagnosable from the log alone: where each thread stood.
    if command -v gdb >/dev/null; then
        timeout 60 gdb -p "$pid" -batch -ex "thread apply all bt" 2>/dev/null | grep -E '^(Thread|#)' >&2 || true
    fi
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    fail "the demo did not end within $limit s"
}

expectRunning() {
    kill -0 "$pid" 2>/dev/null || { wait "$pid"; fail "the demo ended on $1 (status $?)"; }
}

# Offset of the first non-zero byte of a file, or -1 for an all-zero file.
firstNonZero() {
    python3 -c '
import sys
data = open(sys.argv[1], "rb").read()
print(next((i for i, b in enumerate(data) if b), -1))' "$1"
}

# "full screen" or "window" for the running demo: full screen when one of its windows (or a
# window manager's frame around one) covers the whole screen. Classic SDL centres its 640x480
# drawing window inside an unnamed screen-sized window; sdl12-compat makes its own window
# screen-sized (a window manager does it, or the demo itself when there is none).
displayMode() {
    local screen
    screen=$(xwininfo -root | awk '/-geometry/ { sub(/[+-].*/, "", $2); print $2 }')
    if xwininfo -root -tree | grep -q " ${screen}+0+0  +0+0\$"; then
        echo "full screen"
    else
        echo "window"
    fi
}

# endWithKey: presses a key inside the demo's window and expects status 0.
endWithKey() {
    eval "$(xdotool getwindowgeometry --shell "$window")"
    xdotool mousemove $((X + 10)) $((Y + 10)) key Escape
    waitExit 30
    [ "$status" -eq 0 ] || fail "exit status $status after a key press"
}
