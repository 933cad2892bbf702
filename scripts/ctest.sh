#!/usr/bin/env bash
# Runs every test of build/ (ctest options may follow) with a temporary
# folder and a runtime folder of the run's own, then fails when the tests
# left anything in that temporary folder: it prints what was left. Both
# folders go at the end, whatever the outcome.
set -uo pipefail
cd "$(dirname "$0")/.."
run="$(mktemp -d)"
trap 'rm -rf "$run"' EXIT
# The temporary folder is open to every user, as /tmp is: a test may run a
# child as another user.
chmod 755 "$run"
mkdir -m 1777 "$run/tmp"
mkdir -m 700 "$run/runtime"
export QT_QPA_PLATFORM=offscreen
status=0
TMPDIR="$run/tmp" XDG_RUNTIME_DIR="$run/runtime" \
  ctest --test-dir build --output-on-failure -j"$(nproc)" "$@" || status=$?
if [ -n "$(find "$run/tmp" -mindepth 1 -print -quit)" ]; then
  echo "FAIL: the tests left files in their temporary folder:"
  (cd "$run/tmp" && find . -mindepth 1 | sort | head -n 200)
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
