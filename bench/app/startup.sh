#!/usr/bin/env bash
# Time from process start to idle with no file: the main program (which notes
# the moment in its state file and then closes itself, KTV_QUIT_WHEN_IDLE=1)
# beside an empty Qt 6 window program started the same way.  Prints the
# medians and their ratio, and the whole run times for information; fails at
# a ratio of 1.5 or above.  For information it also times the same window
# showing one label, the least any window with text does.
# usage: bench/app/startup.sh [BUILD_DIR] [RUNS]   (a Release build is meant)
set -euo pipefail
build=${1:-build}
runs=${2:-21}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen KTV_QUIT_WHEN_IDLE=1 KTV_TEST_ANSWERS=
export KTV_REGISTRY_DIR="$work/registry" XDG_CONFIG_HOME="$work/config" TMPDIR="$work"
export KTV_STATE_FILE="$work/state.json"
ours="$build/bin/KestrovaTarnview"
reference="$build/bench/app_empty_window"

now_us() { echo $(( $(date +%s%N) / 1000 )); }
median() { sort -n | awk '{a[NR]=$1} END{printf "%.1f", a[int((NR+1)/2)] / 1000}'; }

ours_idle=() ours_all=() ref_idle=() ref_all=() label_idle=()
"$ours" >/dev/null 2>&1  # the first start writes the registry store
for _ in $(seq "$runs"); do
  start=$(now_us); "$ours" >/dev/null 2>&1; end=$(now_us)
  idle=$(python3 -c 'import json,sys; print(int(json.load(open(sys.argv[1]))["idleAtUs"]))' "$KTV_STATE_FILE")
  ours_idle+=($(( idle - start ))); ours_all+=($(( end - start )))
  start=$(now_us); "$reference" "$work/idle" >/dev/null 2>&1; end=$(now_us)
  ref_idle+=($(( $(cat "$work/idle") - start ))); ref_all+=($(( end - start )))
  start=$(now_us); "$reference" --label "$work/idle" >/dev/null 2>&1
  label_idle+=($(( $(cat "$work/idle") - start )))
done
oi=$(printf '%s\n' "${ours_idle[@]}" | median); oa=$(printf '%s\n' "${ours_all[@]}" | median)
ri=$(printf '%s\n' "${ref_idle[@]}" | median); ra=$(printf '%s\n' "${ref_all[@]}" | median)
li=$(printf '%s\n' "${label_idle[@]}" | median)
ratio=$(awk "BEGIN{printf \"%.2f\", $oi / $ri}")
echo "start to idle, no file: KestrovaTarnview ${oi} ms | empty Qt window ${ri} ms | ratio $ratio"
echo "for information: the empty window with one label ${li} ms | ratio $(awk "BEGIN{printf \"%.2f\", $li / $ri}")"
echo "whole run (with closing):  KestrovaTarnview ${oa} ms | empty Qt window ${ra} ms"
awk "BEGIN{exit !($ratio < 1.5)}" || { echo "FAIL: ratio $ratio"; exit 1; }
