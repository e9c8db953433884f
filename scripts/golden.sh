#!/bin/sh
# Regenerates the stored golden data of the tests from the current code.
# SPDX-License-Identifier: MIT
set -eu
usage() {
    cat <<'TEXT'
usage: scripts/golden.sh WHAT...

Rewrites stored golden data from the current build (configured in build/ if needed):
  NAME            tests/synth/golden/NAME.raw: one second of tests/synth/golden/NAME.txt
  embedded-song   tests/synth/golden/embedded-song.sha256: SHA-256 of the embedded song's whole
                  render (--raw)
  decay           tests/synth/golden/decay.sha256: SHA-256 of 40 s of tests/synth/golden/decay.txt
  frames          tests/visuals/golden/frames.log: the GL calls of the chosen demo frames

Only for an intended change of the sound or the picture: review the diff and say why in the
commit. Never to make a failing test pass: a golden test that fails unexpectedly has found a fault.
TEXT
}
[ $# -gt 0 ] || { usage >&2; exit 2; }
for arg; do
    case $arg in
        -h|--help) usage; exit 0 ;;
        -*) echo "golden.sh: unknown option: $arg (try --help)" >&2; exit 2 ;;
    esac
done
cd "$(dirname "$0")/.."
cmake -S . -B build >/dev/null
# digest NAME RENDER-OPTIONS...: the SHA-256 of a --raw render into tests/synth/golden/NAME.sha256
digest() {
    name=$1
    shift
    cmake --build build -j2 --target kusolvanta-render >/dev/null
    build/src/tools/kusolvanta-render "$@" --raw --output "build/$name.raw"
    sha256sum "build/$name.raw" | cut -d' ' -f1 > "tests/synth/golden/$name.sha256"
    rm "build/$name.raw"
    echo "wrote tests/synth/golden/$name.sha256"
}
for what; do
    case $what in
        frames)
            cmake --build build -j2 --target visuals_golden_frames >/dev/null
            build/tests/visuals/visuals_golden_frames > tests/visuals/golden/frames.log.part
            mv tests/visuals/golden/frames.log.part tests/visuals/golden/frames.log
            echo "wrote tests/visuals/golden/frames.log" ;;
        embedded-song) digest embedded-song ;;
        decay) digest decay --song tests/synth/golden/decay.txt --seconds 40 ;;
        *)
            [ -f "tests/synth/golden/$what.txt" ] || {
                echo "golden.sh: no tests/synth/golden/$what.txt (try --help)" >&2; exit 2; }
            cmake --build build -j2 --target kusolvanta-render >/dev/null
            build/src/tools/kusolvanta-render --song "tests/synth/golden/$what.txt" --seconds 1 --raw \
                --output "tests/synth/golden/$what.raw"
            echo "wrote tests/synth/golden/$what.raw" ;;
    esac
done
