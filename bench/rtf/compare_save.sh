#!/usr/bin/env bash
# Saving a generated RTF as RTF (load, then save) beside LibreOffice
# converting the same file to RTF; LibreOffice's start-up, timed on an empty
# RTF file, is then taken off its time for a second ratio.  KIND is the
# document: "text" (COUNT paragraphs of alternating bold and italic runs;
# 200,000 make 20 MB), "table" (one table of COUNT rows of 8 cells, the first
# two merged in every row) or "pictures" (COUNT inline PNG pictures of about
# 500 KB each).
#   bench/rtf/compare_save.sh [BUILD_DIR] [COUNT] [RUNS] [KIND]
#   (defaults build-release, 200000 / 10000 / 50 by kind, 3, text)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-release}
kind=${4:-text}
case "$kind" in
  text) count=${2:-200000} ;;
  table) count=${2:-10000} ;;
  pictures) count=${2:-50} ;;
  *) echo "unknown kind: $kind (text, table or pictures)" >&2; exit 2 ;;
esac
runs=${3:-3}
command -v soffice >/dev/null || { echo "soffice (LibreOffice) is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work"  # a private LibreOffice profile
mkdir "$work/in" "$work/empty"
case "$kind" in
  text) "$build/bench/rtf_bench" --write "$work/in/big.rtf" "$count" ;;
  table) "$build/bench/rtf_bench" --write-table "$work/in/big.rtf" "$count" ;;
  pictures) /usr/bin/python3 "$here/make_pictures.py" "$work/in/big.rtf" "$count" ;;
esac
echo "file: $(( $(stat -c %s "$work/in/big.rtf") / 1024 )) KB, $kind, $count"
printf '{\\rtf1 }' > "$work/empty/empty.rtf"
office="soffice --headless --convert-to rtf --outdir $work/out"
result=$("$here/../compare.sh" -n "$runs" "$build/bench/rtf_bench --convert $work/in/big.rtf $work/ours.rtf" \
  "$office $work/in/big.rtf")
echo "$result"
startup=$("$here/../compare.sh" -n "$runs" "true" "$office $work/empty/empty.rtf" | awk '$1 == "reference" { print $3 }')
echo "$result" | awk -v s="$startup" '
  $1 == "ours" { ours = $3 } $1 == "reference" { ref = $3 }
  END { printf "start-up   LibreOffice on an empty file %.2f ms\nratio      %.2f (ours / LibreOffice without its start-up)\n", s, ours / (ref - s) }'
