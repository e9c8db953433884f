#!/bin/sh
# Installs the Debian 12 packages that building, running and testing need, when any is missing.
#   scripts/deps.sh run    what building and running the demo needs
#   scripts/deps.sh test   that, plus what the tests need
#   scripts/deps.sh web    what the browser page and its tests need
# SPDX-License-Identifier: MIT
set -eu
run="cmake g++ make pkg-config libsdl1.2-dev libncurses-dev libgl-dev libx11-dev libgl1-mesa-dri xvfb xauth"
# The tests also run the demo on sdl12-compat (SDL 1.2 over SDL2), under openbox and against a
# PulseAudio server, check the package's AppStream data, count flashes with numpy and print a
# hung demo's threads with gdb.
test="$run tmux libgtest-dev libbenchmark-dev python3 xdotool imagemagick x11-utils desktop-file-utils sox ffmpeg
      dpkg-dev groff-base lintian libsdl1.2-compat libsdl2-2.0-0 openbox pulseaudio pulseaudio-utils appstream
      python3-numpy gdb"
# npm only where the machine has no npm of its own (playwright-core comes from the npm registry);
# flac decodes the playground's FLAC files in its tests.
web="emscripten chromium flac"
command -v npm >/dev/null 2>&1 || web="$web npm"
case "${1:-test}" in
    run) wanted=$run ;;
    test) wanted=$test ;;
    web) wanted=$web ;;
    -h|--help) echo "usage: scripts/deps.sh run|test|web (installs the Debian packages each needs)"; exit 0 ;;
    *) echo "deps.sh: unknown option: $1 (try --help)" >&2; exit 2 ;;
esac
missing=""
for p in $wanted; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
# apt-get's hundreds of progress lines go to a log, looked at only when it fails.
log=$(mktemp "${TMPDIR:-/tmp}/kusolvanta-deps.XXXXXX.log")
echo "deps.sh: installing$missing (apt-get's log: $log)" >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
if $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq >"$log" 2>&1 &&
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
        --no-install-recommends $missing >>"$log" 2>&1; then
    rm -f "$log"
    exit 0
fi
echo "deps.sh: installing$missing failed; apt-get's messages are in $log" >&2
exit 1
