#!/usr/bin/env bash
# Saving the generated RTF of alternating bold and italic runs (200,000
# paragraphs, 20 MB, by default) as RTF beside LibreOffice converting the same
# file to RTF; LibreOffice's start-up, timed on an empty RTF file, is then
# taken off its time for a second ratio.
#   bench/rtf/compare_save.sh [BUILD_DIR] [PARAGRAPHS] [RUNS]
#   (defaults build-release, 200000, 3)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-release}
paragraphs=${2:-200000}
runs=${3:-3}
command -v soffice >/dev/null || { echo "soffice (LibreOffice) is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work"  # a private LibreOffice profile
mkdir "$work/in" "$work/empty"
"$build/bench/rtf_bench" --write "$work/in/big.rtf" "$paragraphs"
printf '{\\rtf1 }' > "$work/empty/empty.rtf"
office="soffice --headless --convert-to rtf --outdir $work/out"
result=$("$here/../compare.sh" -n "$runs" "$build/bench/rtf_bench --convert $work/in/big.rtf $work/ours.rtf" \
  "$office $work/in/big.rtf")
echo "$result"
startup=$("$here/../compare.sh" -n "$runs" "true" "$office $work/empty/empty.rtf" | awk '$1 == "reference" { print $3 }')
echo "$result" | awk -v s="$startup" '
  $1 == "ours" { ours = $3 } $1 == "reference" { ref = $3 }
  END { printf "start-up   LibreOffice on an empty file %.2f ms\nratio      %.2f (ours / LibreOffice without its start-up)\n", s, ours / (ref - s) }'
