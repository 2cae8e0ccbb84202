#!/usr/bin/env bash
# Loading a generated RTF of one table (10,000 rows of 8 cells, the first two
# merged in every row, by default) beside unrtf converting the same file to
# text; then the same table four times as long, whose load must take less
# than five times as long.
#   bench/rtf/compare_tables.sh [BUILD_DIR] [ROWS] [RUNS]
#   (defaults build-release, 10000, 5)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-release}
rows=${2:-10000}
runs=${3:-5}
command -v unrtf >/dev/null || { echo "unrtf is not installed" >&2; exit 1; }
small=$(mktemp --suffix=.rtf)
large=$(mktemp --suffix=.rtf)
trap 'rm -f "$small" "$large"' EXIT
"$build/bench/rtf_bench" --write-table "$small" "$rows"
"$build/bench/rtf_bench" --write-table "$large" "$((rows * 4))"
"$here/../compare.sh" -n "$runs" "$build/bench/rtf_bench --load $small" "unrtf --text $small > /dev/null"
"$here/../compare.sh" -n "$runs" "$build/bench/rtf_bench --load $large" "$build/bench/rtf_bench --load $small" |
  sed 's/^ratio .*(ours/scaling   &/; s/scaling   ratio /scaling    /; s/ours \/ reference/4x rows \/ 1x rows/'
"$build/bench/rtf_bench" --load "$small"
