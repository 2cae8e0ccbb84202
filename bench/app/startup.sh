#!/usr/bin/env bash
# Time from process start to idle with no file: the main program (closing
# itself once idle, KTV_QUIT_WHEN_IDLE=1) beside an empty Qt 6 window program
# started the same way.  Prints both and the ratio; fails at 1.5 or above.
# usage: bench/app/startup.sh [BUILD_DIR] [RUNS]   (a Release build is meant)
set -euo pipefail
build=${1:-build}
runs=${2:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen KTV_QUIT_WHEN_IDLE=1 KTV_TEST_ANSWERS=
export KTV_REGISTRY_DIR="$work/registry" XDG_CONFIG_HOME="$work/config" TMPDIR="$work"
ours="$build/bin/KestrovaTarnview"
reference="$build/bench/app_empty_window"

median() {  # median wall time in seconds of RUNS runs of the command
  local times=()
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    times+=($(( end - start )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END{printf "%.4f", a[int((NR+1)/2)] / 1e9}'
}

"$ours" >/dev/null 2>&1  # the first start writes the registry store
ours_s=$(median "$ours")
ref_s=$(median "$reference")
ratio=$(awk "BEGIN{printf \"%.2f\", $ours_s / $ref_s}")
echo "start to idle, no file: KestrovaTarnview ${ours_s}s | empty Qt window ${ref_s}s | ratio $ratio"
awk "BEGIN{exit !($ratio < 1.5)}" || { echo "FAIL: ratio $ratio"; exit 1; }
