#!/bin/sh
# scripts/deps.sh on a machine missing packages, with apt-get stood in for: one line naming what it
# installs and where its log is, apt-get's flood kept in that log; a failure says so and where to look.
# usage: deps_test.sh SOURCE_DIR WORK_DIR
# SPDX-License-Identifier: MIT
set -u
source=$1 work=$2
rm -rf "$work" && mkdir -p "$work/bin" "$work/tmp"
fail() { echo "FAIL: $*"; exit 1; }

# Nothing is installed; apt-get prints what a fresh machine's does, and fails when told to.
cat >"$work/bin/dpkg-query" <<'SH'
#!/bin/sh
exit 1
SH
cat >"$work/bin/apt-get" <<'SH'
#!/bin/sh
i=0
while [ $i -lt 300 ]; do echo "(Reading database ... $i%)"; i=$((i + 1)); done
[ -z "${APT_FAILS:-}" ] || { echo "E: Unable to locate package none-such" >&2; exit 100; }
SH
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/"*

run() {
    env PATH="$work/bin:$PATH" TMPDIR="$work/tmp" "$@" sh "$source/scripts/deps.sh" web >"$work/out" 2>&1
}
run env; status=$?
said=$(head -c 600 "$work/out")
[ $status -eq 0 ] || fail "status $status: $said"
[ "$(wc -l <"$work/out")" -eq 1 ] || fail "more than one line: $said"
echo "$said" | grep -q "deps.sh: installing emscripten chromium flac" || fail "does not name the packages: $said"
[ -z "$(ls "$work/tmp")" ] || fail "kept the log of an install that worked: $(ls "$work/tmp")"

run env APT_FAILS=1; status=$?
said=$(head -c 600 "$work/out")
log=$(ls "$work/tmp"/*.log 2>/dev/null)
[ $status -ne 0 ] || fail "a failed install ended with status 0"
[ "$(wc -l <"$work/out")" -eq 2 ] || fail "not two lines: $said"
echo "$said" | tail -n 1 | grep -q "failed; apt-get's messages are in $log" || fail "does not name its log: $said"
grep -q "Unable to locate package" "$log" || fail "the log lacks apt-get's reason"
echo ok
