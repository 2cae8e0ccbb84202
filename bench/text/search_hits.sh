#!/usr/bin/env bash
# Searching 1 GB of text with a hit about every 29.6 KB (36,258 hits) through
# `ktvtool text find --case`, in interleaved pairs (bench/paired.sh):
#   every hit's offset beside grep -b -o -F, and the number of hits beside
#   grep -c -F; each fails above a ratio of 1.3.  The offsets must equal grep's.
# usage: bench/text/search_hits.sh [BUILD_DIR] [RUNS]   (a Release build is meant)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-release}
runs=${2:-5}
tool="$build/bin/ktvtool"
[ -x "$tool" ] || { echo "build $tool first"; exit 2; }
work=${KTV_BENCH_WORK:-${TMPDIR:-/tmp}/ktv_text_search}
mkdir -p "$work"
text="$work/hits1g.txt"
if [ ! -f "$text" ]; then
  python3 - "$text" <<'PY'
import sys
line = b"The quick brown fox jumps over the lazy dog, 0123456789.\n"
total, hits = 1 << 30, 36258
gap = total // hits
block = (line * (gap // len(line) + 2))[:gap - len(b"zebracorn")] + b"zebracorn"
with open(sys.argv[1], "wb") as f:
    for _ in range(hits):
        f.write(block)
    f.write((line * (total // len(line)))[:total - hits * len(block)])
PY
fi
cat "$text" > /dev/null  # both sides start with the file in the page cache

ours=$(mktemp) theirs=$(mktemp)
trap 'rm -f "$ours" "$theirs"' EXIT
"$tool" text find "$text" zebracorn --case | cut -d' ' -f1 > "$ours"
grep -b -o -F zebracorn "$text" | cut -d: -f1 > "$theirs"
cmp -s "$ours" "$theirs" || { echo "FAIL: the offsets differ from grep's"; exit 1; }
echo "offsets of $(wc -l < "$ours") hits equal grep's"

# Output goes through a pipe: grep stops at the first hit when it writes to /dev/null.
echo "== every hit"
"$here/../paired.sh" "$runs" 1.3 "$tool text find $text zebracorn --case | cat" "grep -b -o -F zebracorn $text | cat"
echo "== the number of hits"
"$here/../paired.sh" "$runs" 1.3 "$tool text find $text zebracorn --case | wc -l" "grep -c -F zebracorn $text | cat"
