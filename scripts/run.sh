#!/bin/sh
# The quick start: installs what is missing, builds the demo alone in build-run/ and runs it.
set -eu

usage="usage: scripts/run.sh [-w] [--build-only]

Installs the Debian packages the demo needs (apt-get), builds the demo in build-run/ and runs it
full screen, or in a window with -w. Without a display it runs under Xvfb, where nothing can be
seen; without a sound card it plays silently (SDL_AUDIODRIVER=dummy). It ends by itself, or at
once on a key or mouse-button press; Ctrl+C stops it too.
  -w            play in a window
  --build-only  build, do not run"

window="" buildOnly=""
for arg in "$@"; do
    case "$arg" in
        -h|--help) echo "$usage"; exit 0 ;;
        -w) window=-w ;;
        --build-only) buildOnly=1 ;;
        *) echo "scripts/run.sh: unknown option: $arg (try --help)" >&2; exit 2 ;;
    esac
done

cd "$(dirname "$0")/.."
scripts/deps.sh run
# Its own directory and every option given, so that it never changes what build/ holds for the tests.
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKU_SANITIZE= -DKU_BUILD_TESTS=OFF \
    -DKU_BUILD_BENCH=OFF >/dev/null
cmake --build build-run -j"$(nproc)" --target kusolvanta
[ -z "$buildOnly" ] || exit 0

demo=build-run/src/driver/kusolvanta
sound="with sound"
if [ ! -e /dev/snd ] && [ -z "${SDL_AUDIODRIVER:-}" ]; then
    export SDL_AUDIODRIVER=dummy
    sound="with silent audio (no sound card)"
fi
if [ -z "${DISPLAY:-}" ]; then
    echo "scripts/run.sh: no display: running under Xvfb $sound, so nothing can be seen; it ends" \
        "by itself, Ctrl+C stops it. To watch it, run this from a desktop session." >&2
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$demo" $window
fi
echo "scripts/run.sh: playing $sound; it ends by itself, or on a key or mouse-button press." >&2
exec "$demo" $window
