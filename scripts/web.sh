#!/bin/sh
# The demo in a browser: installs emscripten if missing, builds the page into build-web/web/ and serves it.
# SPDX-License-Identifier: MIT
set -eu

usage="usage: scripts/web.sh [build] [--port N]

Installs what the browser build needs (Debian's emscripten, through apt-get; the playground's
editor from npm), builds the pages into build-web/web/ (the demo's index.html and the song
playground's play.html with their files: any static web host can serve the folder as it is;
demo-file.html, the demo in one file, also plays from the disk) and serves it on
http://127.0.0.1:8000/ until Ctrl+C.
  build       build only, do not serve
  --port N    serve on port N instead of 8000"

serve=1 port=8000
while [ $# -gt 0 ]; do
    case "$1" in
        -h|--help) echo "$usage"; exit 0 ;;
        build) serve="" ;;
        --port)
            [ $# -ge 2 ] || { echo "web.sh: --port needs a number (try --help)" >&2; exit 2; }
            case "$2" in
                ''|*[!0-9]*) echo "web.sh: --port needs a number, not '$2' (try --help)" >&2; exit 2 ;;
            esac
            port=$2
            shift ;;
        *) echo "web.sh: unknown option: $1 (try --help)" >&2; exit 2 ;;
    esac
    shift
done

cd "$(dirname "$0")/.."
scripts/deps.sh web
# Debian's emscripten finds its JavaScript helpers through NODE_PATH.
export NODE_PATH=/usr/share/nodejs
emcmake cmake -S . -B build-web -DCMAKE_BUILD_TYPE=Release -DKU_BUILD_TESTS=ON -DKU_BUILD_BENCH=OFF >/dev/null
cmake --build build-web -j"$(nproc)"
[ -n "$serve" ] || exit 0

exec python3 - "$port" build-web/web <<'PY'
import functools
import http.server
import sys

port, folder = int(sys.argv[1]), sys.argv[2]
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=folder)
try:
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
except OSError as error:
    sys.exit(f"web.sh: cannot serve on port {port}: {error.strerror} (try --port N)")
print(f"Ku Solvanta plays at http://127.0.0.1:{port}/, the song playground is at "
      f"http://127.0.0.1:{port}/play.html (Ctrl+C stops the server)", flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
PY
