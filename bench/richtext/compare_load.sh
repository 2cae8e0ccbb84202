#!/usr/bin/env bash
# Loading a 100 MB UTF-8 text file into the document model, beside iconv
# converting the same file to UTF-16.
#   bench/richtext/compare_load.sh [BUILD_DIR]   (default build-release)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-release}
file=$(mktemp --suffix=.txt)
trap 'rm -f "$file"' EXIT
python3 - "$file" <<'PY'
import sys
line = "Съешь же ещё этих мягких французских булок, да выпей чаю. Plain words too.\r\n".encode()
with open(sys.argv[1], "wb") as out:
    out.write(line * (100 * 1024 * 1024 // len(line)))
PY
"$here/../compare.sh" -n 5 "$build/bench/richtext_bench --load $file" "iconv -f utf-8 -t utf-16 $file > /dev/null"
