#!/bin/sh
# The browser pages' tests: their synthesizer against the desktop's byte stream under node, then the
# demo's page and the song playground in headless chromium. Exit 0 passed, 1 failed, 77 the browser
# cannot start here.
# SPDX-License-Identifier: MIT
set -eu

usage="usage: tests/web/run.sh BUILD_WEB_DIR RENDER_TOOL

BUILD_WEB_DIR is an emscripten build (scripts/web.sh build makes build-web/); RENDER_TOOL is
the desktop build's kusolvanta-render. Screenshots go to BUILD_WEB_DIR/screenshots/."

case "${1:-}" in
    -h|--help) echo "$usage"; exit 0 ;;
    -*) echo "tests/web/run.sh: unknown option: $1 (try --help)" >&2; exit 2 ;;
esac
[ $# -eq 2 ] || { echo "$usage" >&2; exit 2; }
webBuild=$(cd "$1" && pwd) render=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
cd "$(dirname "$0")"

# The whole song, byte for byte: a C library difference (rand, sin) would show here first.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The demo's length in buffers, as the build's constants give it.
buffers=$(node -p "require('$webBuild/kusolvanta-constants.json').constants.timelineEndBuffers")
timeout 120 node "$webBuild/tests/web/kusolvanta-render-wasm.js" "$work/web.raw" "$buffers"
timeout 120 "$render" --raw --output "$work/desktop.raw" 2>"$work/render.log" || { cat "$work/render.log" >&2; exit 1; }
if cmp -s "$work/web.raw" "$work/desktop.raw"; then
    echo "ok   the browser build's synthesizer plays the whole song exactly as the desktop's ($buffers buffers)"
else
    echo "FAIL the browser build's synthesizer differs from the desktop's: $(cmp "$work/web.raw" "$work/desktop.raw" 2>&1 | head -1)"
    exit 1
fi

# playwright-core from npm, installed again only when the lock file changed since the last install.
if ! cmp -s package-lock.json node_modules/.installed-lock.json 2>/dev/null; then
    npm ci --no-audit --no-fund --loglevel=error >/dev/null
    cp package-lock.json node_modules/.installed-lock.json
fi
# The song links' decoding on garbage, cut, padded and oversized fragments.
timeout 300 node link-decoding.mjs "$webBuild/web"
# The playground's kept songs: their logic under node over an IndexedDB in memory, then the page.
node library-test.mjs
# The FLAC encoder at the WAV file's own rate, and what it refuses.
node flac-rates.mjs
# The playground's engine: edits, refusals, loops, mutes and WAV files against the renderer.
timeout 300 node playground-sound.mjs "$webBuild/web" "$render"
# The page's words for mistakes: the renderer's, line for line.
timeout 120 node playground-words.mjs "$webBuild/web" "$render"
# The editors' text engine: fields of song and scene lines as the parsers read them, and no page
# module with its own list of the engine's words.
timeout 120 node playground-text-words.mjs "$webBuild/web"
# The scripts have their own limits; these are the last word, and take chromium with them.
timeout -k 10 540 node browser-test.mjs "$webBuild/web" "$render" "$webBuild/screenshots"
timeout -k 10 540 node playground-test.mjs "$webBuild/web" "$render" "$webBuild/screenshots"
timeout -k 10 330 node playground-songs-test.mjs "$webBuild/web" "$webBuild/screenshots"
timeout -k 10 330 node playground-export-test.mjs "$webBuild/web" "$render"
timeout -k 10 250 node playground-help-test.mjs "$webBuild/web" "$render" "$webBuild/screenshots"
timeout -k 10 330 node playground-truth-test.mjs "$webBuild/web"
timeout -k 10 250 node playground-phone-test.mjs "$webBuild/web" "$webBuild/screenshots"
# The scenes beside the song: the picture's consent, a scene edit in its pixels, a refusal's mark, kept scenes.
timeout -k 10 330 node playground-scenes-test.mjs "$webBuild/web"
# The playground's scenes on the demo's page ("See it", a link) and the downloaded demo from the disk.
timeout -k 10 450 node demo-file-test.mjs "$webBuild/web"
