#!/usr/bin/env bash
# Extracting a 7z of 100,000 small files: `ktvtool archive extract` beside
# `7z x`, each into a fresh folder, whole processes in interleaved pairs
# (bench/paired.sh, limit 1.0); then the two trees compared file by file.
# The archive is the one of row_7z_list.sh.
#   bench/archive/row_7z_extract.sh [BUILD_DIR] [RUNS]
. "$(dirname "$0")/../paired.sh" 7 "$@"
command -v 7z >/dev/null || { echo "7z is not installed"; exit 2; }
work=${KTV_BENCH_WORK:-/tmp/ktv_bench_archive}
archive="$work/list100k.7z"
[ -f "$archive" ] || KTV_BENCH_WORK="$work" "$here/row_7z_list.sh" "$build" 1 >/dev/null
[ -f "$archive" ] || { echo "cannot make $archive"; exit 2; }
out="$work/extract"
rm -rf "$out"
mkdir -p "$out"
# Each run makes a new folder (its number from a counter file) so that no
# run finds files of another; the folders are removed at the end.
cat > "$work/next_folder.sh" <<'SH'
#!/bin/sh
n=$(cat "$1/count" 2>/dev/null || echo 0); n=$((n + 1)); echo $n > "$1/count"; echo "$1/$2$n"
SH
chmod +x "$work/next_folder.sh"

status=0
echo "== 7z of 100,000 files, extract"
"$here/../paired.sh" "$runs" 1.0 \
  "$tool archive extract $archive \$($work/next_folder.sh $out ours)" \
  "7z x -bd -y -o\$($work/next_folder.sh $out ref) $archive" || status=1
ours=$(ls -d "$out"/ours* | tail -1) theirs=$(ls -d "$out"/ref* | tail -1)
if diff -r "$ours" "$theirs" >/dev/null; then echo "trees agree"; else echo "trees differ"; status=1; fi
rm -rf "$out"
exit $status
