#!/bin/sh
# Every source file, script, build file and manual page carries the licence identifier.
# SPDX-License-Identifier: MIT
# Usage: spdx_headers.sh SOURCE_DIR
set -eu
case "${1:-}" in
    -h|--help) echo "usage: tests/tools/spdx_headers.sh SOURCE_DIR"; exit 0 ;;
    ""|-*) echo "spdx_headers.sh: usage: spdx_headers.sh SOURCE_DIR (try --help)" >&2; exit 2 ;;
esac
cd "$1"
missing=$(find CMakeLists.txt src data tests scripts bench cmake man \
        -path tests/web/node_modules -prune -o -path '*/golden' -prune -o -path tests/fuzz/corpus -prune -o \
        -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.sh' -o -name '*.py' -o -name '*.cmake' \
                   -o -name '*.mjs' -o -name '*.html' -o -name CMakeLists.txt -o -name '*.[156]' -o -name '*.[156].in' \) \
        -print | sort | while read -r f; do grep -q 'SPDX-License-Identifier: MIT' "$f" || echo "$f"; done)
if [ -n "$missing" ]; then
    echo "files without 'SPDX-License-Identifier: MIT':"
    echo "$missing"
    exit 1
fi
echo "ok   every source file carries the licence identifier"
