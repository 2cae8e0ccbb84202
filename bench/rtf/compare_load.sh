#!/usr/bin/env bash
# Loading a generated RTF of alternating bold and italic runs (200,000
# paragraphs, 20 MB, by default) beside unrtf converting the same file to
# text, then the peak memory of the load against the file's size.
#   bench/rtf/compare_load.sh [BUILD_DIR] [PARAGRAPHS] [RUNS]
#   (defaults build-release, 200000, 1)
# unrtf's time grows faster than the file: on the full size one run of it
# takes many minutes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-release}
paragraphs=${2:-200000}
runs=${3:-1}
command -v unrtf >/dev/null || { echo "unrtf is not installed" >&2; exit 1; }
file=$(mktemp --suffix=.rtf)
trap 'rm -f "$file"' EXIT
"$build/bench/rtf_bench" --write "$file" "$paragraphs"
"$here/../compare.sh" -n "$runs" "$build/bench/rtf_bench --load $file" "unrtf --text $file > /dev/null"
size_kib=$(( $(stat -c %s "$file") / 1024 ))
peak_kib=$("$build/bench/rtf_bench" --load "$file" | sed -n 's/.*peak memory \([0-9]*\) KiB/\1/p')
awk -v p="$peak_kib" -v s="$size_kib" 'BEGIN { printf "memory     peak %d KiB for a %d KiB file: %.2f times its size\n", p, s, p / s }'
