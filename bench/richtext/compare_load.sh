#!/usr/bin/env bash
# Loading a 100 MB UTF-8 text file into the document model, beside iconv
# converting the same file to UTF-16, in interleaved pairs (bench/paired.sh).
# Fails when the ratio of the medians is above 3 or our peak memory is above
# three times the file's UTF-16 size.
#   bench/richtext/compare_load.sh [BUILD_DIR] [RUNS]   (default build-release, 5)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-release}
runs=${2:-5}
file=$(mktemp --suffix=.txt)
log=$(mktemp)
trap 'rm -f "$file" "$log"' EXIT
utf16_bytes=$(python3 - "$file" <<'PY'
import sys
line = "Съешь же ещё этих мягких французских булок, да выпей чаю. Plain words too.\r\n"
count = 100 * 1024 * 1024 // len(line.encode())
with open(sys.argv[1], "wb") as out:
    out.write(line.encode() * count)
print(len(line) * count * 2)
PY
)
"$here/../paired.sh" "$runs" 3 "$build/bench/richtext_bench --load $file" \
  "iconv -f utf-8 -t utf-16 $file > /dev/null" | tee "$log"
peak_kb=$(awk '$1 == "ours" { sub("KB", "", $5); print $5 }' "$log")
limit_kb=$((utf16_bytes * 3 / 1024))
echo "peak memory ${peak_kb}KB; limit ${limit_kb}KB (3 x the UTF-16 size)"
[ "$peak_kb" -le "$limit_kb" ] || { echo "FAIL: peak memory above the limit"; exit 1; }
