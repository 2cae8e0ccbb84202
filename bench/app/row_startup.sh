#!/usr/bin/env bash
# The window with no file, from process start until it is idle and has
# closed itself (KTV_QUIT_WHEN_IDLE=1, offscreen, a temporary registry
# store written by a first start, no state file: a user's run has none),
# beside a Qt window showing one label (app_empty_window --label: the least
# a window that shows text does) started and closed the same way: whole
# processes in interleaved pairs
# (bench/paired.sh, CPU and wall limit 1.1), offscreen and, where xvfb-run
# is installed, under Xvfb, and the number of shared libraries each
# initialises.
#   bench/app/row_startup.sh [BUILD_DIR] [RUNS]
. "$(dirname "$0")/../paired.sh" 21 "$@"
ours="$build/bin/KestrovaTarnview"
ref="$build/bench/app_empty_window"
for needed in "$ours" "$ref"; do
  [ -x "$needed" ] || { echo "build $needed first (cmake --build $build --target KestrovaTarnview app_empty_window)"; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen KTV_QUIT_WHEN_IDLE=1 KTV_TEST_ANSWERS=
export KTV_REGISTRY_DIR="$work/registry" XDG_CONFIG_HOME="$work/config" TMPDIR="$work"
"$ours" >/dev/null 2>&1  # the first start writes the registry store
libraries() { LD_DEBUG=files "$@" 2>&1 >/dev/null | grep -c 'calling init:' || true; }
echo "== the window with no file, start to idle"
echo "shared libraries initialised: ours $(libraries "$ours"), reference $(libraries "$ref" --label "$work/idle")"
status=0
"$here/../paired.sh" "$runs" 1.1 "$ours" "$ref --label $work/idle" || status=1
if command -v xvfb-run >/dev/null; then
  echo "== the window with no file, start to idle, under Xvfb"
  QT_QPA_PLATFORM=xcb xvfb-run -a "$here/../paired.sh" "$runs" 1.1 "$ours" "$ref --label $work/idle" || status=1
else
  echo "xvfb-run is not installed: no pair under Xvfb"
fi
exit $status
