#!/usr/bin/env bash
# Kills the main window (kill -9) at random moments of RUNS saves of a
# 24-megapixel image over an existing PNG through its Save command (the save
# dialog answered with the file's name).  After each kill the PNG must be
# either the old file, byte for byte, or the whole new one (what an
# uninterrupted save writes), and no temporary file may be left beside it.
# usage: tests/app/save_interrupt.sh [BUILD_DIR] [RUNS]   (a Release build)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-20}
program="$build/bin/KestrovaTarnview"
[ -x "$program" ] || { echo "build $program first"; exit 2; }
command -v convert >/dev/null || { echo "ImageMagick (convert) is not installed"; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen KTV_QUIT_WHEN_IDLE=1
export KTV_REGISTRY_DIR="$work/registry" XDG_CONFIG_HOME="$work/config" TMPDIR="$work"
mkdir -p "$work/out"
convert -size 6000x4000 plasma:fractal -quality 90 "$work/in.jpg"
convert -size 40x30 xc:red "$work/old.png"
"$program" >/dev/null 2>&1  # the first start writes the registry store
save() {  # save TARGET: the window's Save of in.jpg over TARGET
  KTV_TEST_ANSWERS="file:$1,yes,yes" KTV_TEST_COMMANDS=TabFileGeneral_ButtonSave "$program" "$work/in.jpg" >/dev/null 2>&1
}

cp "$work/old.png" "$work/out/new.png"
t0=$(date +%s%N)
save "$work/out/new.png"
full_ns=$(($(date +%s%N) - t0))
cmp -s "$work/old.png" "$work/out/new.png" && { echo "FAIL: an uninterrupted save left the old file"; exit 1; }
mv "$work/out/new.png" "$work/new.png"
echo "one save takes $((full_ns / 1000000)) ms; killing $runs of them at random moments"

failed=0
for ((i = 1; i <= runs; i++)); do
  target="$work/out/picture.png"
  rm -rf "$work/out" && mkdir -p "$work/out"
  cp "$work/old.png" "$target"
  delay=$(/usr/bin/python3 -c "import random; print(f'{random.uniform(0.05, $full_ns / 1e9):.3f}')")
  save "$target" &
  pid=$!
  sleep "$delay"
  # The program, not a shell around it.
  pkill -9 -P "$pid" 2>/dev/null || true
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if cmp -s "$target" "$work/old.png"; then
    kept=old
  elif cmp -s "$target" "$work/new.png"; then
    kept=new
  else
    kept=DAMAGED
  fi
  left=$(find "$work/out" -name '.picture.png.*' | wc -l)
  if [ "$kept" != DAMAGED ] && [ "$left" -eq 0 ]; then result=ok; else result=FAILED; failed=$((failed + 1)); fi
  echo "run $i: killed after ${delay}s, the file is the $kept one, temporary files left $left: $result"
done
echo "$((runs - failed)) of $runs runs left the old or the whole new file and no temporary file"
[ "$failed" -eq 0 ]
