#!/usr/bin/env bash
# Loading a generated 20 MB RTF (200,000 paragraphs of alternating bold and
# italic runs) beside unrtf converting the same file to text, then the peak
# memory of the load against the file's size.
#   bench/rtf/compare_load.sh [BUILD_DIR]   (default build-release)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-release}
command -v unrtf >/dev/null || { echo "unrtf is not installed" >&2; exit 1; }
file=$(mktemp --suffix=.rtf)
trap 'rm -f "$file"' EXIT
"$build/bench/rtf_bench" --write "$file"
"$here/../compare.sh" -n 5 "$build/bench/rtf_bench --load $file" "unrtf --text $file > /dev/null"
size_kib=$(( $(stat -c %s "$file") / 1024 ))
peak_kib=$("$build/bench/rtf_bench" --load "$file" | sed -n 's/.*peak memory \([0-9]*\) KiB/\1/p')
awk -v p="$peak_kib" -v s="$size_kib" 'BEGIN { printf "memory     peak %d KiB for a %d KiB file: %.2f times its size\n", p, s, p / s }'
