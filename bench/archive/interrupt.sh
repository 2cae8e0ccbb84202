#!/usr/bin/env bash
# Kills "ktvtool archive extract" (kill -9) at random moments of 20
# extractions of a 100 MB archive; after each, a normal extraction into the
# same folder must leave the tree "7z x" gives and no ".ktv-part-*" file.
# Usage: bench/archive/interrupt.sh [BUILD_DIR] [RUNS]   (a Release build)
set -euo pipefail
build=${1:-build-rel}
runs=${2:-20}
tool="$build/bin/ktvtool"
[ -x "$tool" ] || { echo "build $tool first (cmake --build $build --target ktvtool)"; exit 2; }
command -v 7z >/dev/null || { echo "7z is not installed"; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 100 MB of files of mixed size and kind in 30 folders of 4.
/usr/bin/python3 "$(dirname "$0")/make_tree.py" "$work/src" 100 30 4 21
(cd "$work/src" && 7z a -bd -y -tzip -mx=1 "$work/a.zip" . >/dev/null)
7z x -bd -y -o"$work/ref" "$work/a.zip" >/dev/null

t0=$(date +%s%N)
"$tool" archive extract "$work/a.zip" "$work/timed" >/dev/null
full_ns=$(($(date +%s%N) - t0))
rm -rf "$work/timed"
echo "one extraction takes $((full_ns / 1000000)) ms; killing $runs of them at random moments"

failed=0
for ((i = 1; i <= runs; i++)); do
  out="$work/out"
  rm -rf "$out"
  delay=$(/usr/bin/python3 -c "import random; print(f'{random.uniform(0.02, $full_ns / 1e9):.3f}')")
  "$tool" archive extract "$work/a.zip" "$out" >/dev/null 2>&1 &
  pid=$!
  sleep "$delay"
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  left=$( (find "$out" -name '.ktv-part-*' 2>/dev/null || true) | wc -l)
  status=0
  "$tool" archive extract "$work/a.zip" "$out" >/dev/null 2>&1 || status=$?
  stale=$(find "$out" -name '.ktv-part-*' | wc -l)
  if [ "$status" -eq 0 ] && [ "$stale" -eq 0 ] && diff -r "$out" "$work/ref" >/dev/null; then
    result=ok
  else
    result=FAILED
    failed=$((failed + 1))
  fi
  echo "run $i: killed after ${delay}s, part files left by the kill $left, after the next extraction $stale, exit $status, tree $result"
done
echo "$((runs - failed)) of $runs runs left the tree 7z x gives and no part file"
[ "$failed" -eq 0 ]
