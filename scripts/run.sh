#!/bin/sh
# The quick start: installs what is missing, builds the demo and the tools in build-run/ and runs the demo.
# SPDX-License-Identifier: MIT
set -eu

usage="usage: scripts/run.sh [-w] [--build-only]

Installs the Debian packages the demo needs (apt-get), builds the demo and the musician's tools
(kusolvanta-render, kusolvanta-play, kusolvanta-capture) in build-run/ and runs the demo full
screen, or in a window with -w. Without a display it runs under Xvfb, where nothing can be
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
        *) echo "run.sh: unknown option: $arg (try --help)" >&2; exit 2 ;;
    esac
done

cd "$(dirname "$0")/.."
scripts/deps.sh run
# Its own directory and every option given, so that it never changes what build/ holds for the tests.
# The compiler's lines go to a log, shown only when the build fails.
mkdir -p build-run
log=build-run/build.log
echo "run.sh: building the demo and the tools in build-run/ (log: $log)" >&2
if ! { cmake -S . -B build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKU_SANITIZE= -DKU_BUILD_TESTS=OFF \
        -DKU_BUILD_BENCH=OFF && cmake --build build-run -j"$(nproc)"; } >"$log" 2>&1; then
    grep -E -m 20 'error|Error' "$log" >&2 || tail -n 20 "$log" >&2
    echo "run.sh: the build failed; the whole log is $log" >&2
    exit 1
fi
echo "run.sh: the tools are build-run/src/tools/kusolvanta-render, build-run/src/tools/player/kusolvanta-play" \
    "and build-run/src/tools/kusolvanta-capture" >&2
[ -z "$buildOnly" ] || exit 0

demo=build-run/src/driver/kusolvanta
length=$("$demo" --help | sed -n 's/.*after about \([0-9]*\) s.*/ after about \1 s/p')
sound="with sound"
if [ ! -e /dev/snd ] && [ -z "${SDL_AUDIODRIVER:-}" ]; then
    export SDL_AUDIODRIVER=dummy
    sound="with silent audio (no sound card)"
fi
if [ -z "${DISPLAY:-}" ]; then
    echo "run.sh: no display: running under Xvfb $sound, so nothing can be seen; it ends" \
        "by itself$length, Ctrl+C stops it. To watch it, run this from a desktop session." >&2
    # The tests' own private server: it picks a free display even right after another has stopped.
    exec tests/e2e/with-xvfb.sh "$demo" $window
fi
echo "run.sh: playing $sound; it ends by itself$length, or on a key or mouse-button press." >&2
exec "$demo" $window
