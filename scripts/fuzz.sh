#!/bin/sh
# Fuzzes the song parser and mixer, or the scene text parser, with libFuzzer (clang 14, AddressSanitizer + UndefinedBehaviorSanitizer).
# An input that crashes: add it to tests/fuzz/corpus/ so that the unit tests replay it from then on.
# SPDX-License-Identifier: MIT
set -eu
usage="usage: scripts/fuzz.sh [--scenes] [SECONDS]

Fuzzes the song parser and mixer (or with --scenes the scene text parser) with libFuzzer for
SECONDS (default 60) under AddressSanitizer and UndefinedBehaviorSanitizer (needs clang-14 and
libclang-rt-14-dev). The working corpus lives in build-fuzz/corpus (build-fuzz/scenes-corpus);
an input that crashes is written as build-fuzz/crash-*."
target=song
case "${1:-}" in
    --scenes) target=scenes; shift ;;
esac
case "${1:-60}" in
    -h|--help) echo "$usage"; exit 0 ;;
    -*) echo "fuzz.sh: unknown option: $1 (try --help)" >&2; exit 2 ;;
    *[!0-9]*|0) echo "fuzz.sh: SECONDS must be a whole number above 0, not '$1' (try --help)" >&2; exit 2 ;;
esac
[ $# -le 1 ] || { echo "fuzz.sh: give at most one number of seconds (try --help)" >&2; exit 2; }
seconds=${1:-60}
cd "$(dirname "$0")/.."
out=build-fuzz
# The engine's libraries as the build defines them, instrumented for coverage.
cmake -S . -B "$out" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 \
    -DKU_SANITIZE=address,undefined -DKU_FUZZ=ON -DKU_BUILD_BENCH=OFF >/dev/null
cmake --build "$out" --target "fuzz_$target" -j2
if [ "$target" = scenes ]; then
    corpus=$out/scenes-corpus
    mkdir -p "$corpus"
    cp data/scenes.txt "$corpus/"
    words="scene end: song none title-ring ring-sphere spirals chain feedback glow glow-step title-axis
           sphere-distance chain-tilt linear smooth , : # - . 0 1.27 12.7 -3600 1000000"
    maxLength=65600  # just past the format's bound
else
    corpus=$out/corpus
    mkdir -p "$corpus"
    cp data/song.txt tests/synth/golden/*.txt tests/fuzz/corpus/* "$corpus/" 2>/dev/null || true
    words="bpm: i p t loop echo1 echo0 stop vol sld kantti sini saha kohina 00 , : # c1 C3 a4 b6 A6 -"
    maxLength=8192
fi
# Tokens of the format, so that mutations speak it.
{
    for t in $words; do
        printf '"%s"\n' "$t"
    done
    printf '"\\x0a"\n"\\x0d"\n'
} > "$out/$target.dict"
ASAN_OPTIONS=detect_leaks=0 "$out/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="$maxLength" \
    -timeout=30 -rss_limit_mb=4096 -dict="$out/$target.dict" -artifact_prefix="$out/" -print_final_stats=1 "$corpus"
