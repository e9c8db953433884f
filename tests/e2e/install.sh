#!/bin/bash
# End-to-end: `cmake --install` puts kusolvanta, the windowed alias kusolvantaw and a valid launcher in
# place, and the installed alias opens in a window that a key press ends.
# Usage: install.sh BUILD_DIR WORKDIR   (run under xvfb-run)
# SPDX-License-Identifier: MIT
set -u
build=$1 work=$2
. "$(dirname "$0")/lib.sh"
mkdir -p "$work"
prefix=$work/prefix
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install failed"; }

[ -x "$prefix/games/kusolvanta" ] || fail "games/kusolvanta missing"
[ -x "$prefix/games/kusolvantaw" ] || fail "games/kusolvantaw missing"
[ "$(readlink -f "$prefix/games/kusolvantaw")" = "$(readlink -f "$prefix/games/kusolvanta")" ] \
    || cmp -s "$prefix/games/kusolvantaw" "$prefix/games/kusolvanta" || fail "kusolvantaw is not the demo"
launcher=$prefix/share/applications/kusolvanta.desktop
[ -f "$launcher" ] || fail "launcher missing"
desktop-file-validate "$launcher" || fail "desktop-file-validate rejects the launcher"
grep -qx "Exec=kusolvanta" "$launcher" || fail "the launcher does not start kusolvanta"

export SDL_AUDIODRIVER=dummy
startDemo "$work/installed.err" "$prefix/games/kusolvantaw"
sleep 0.5
mode=$(displayMode)
endWithKey
[ "$mode" = "window" ] || fail "the installed kusolvantaw opened in $mode"
note "ok"
