#!/usr/bin/env bash
# ktvtool text dump of 100 MB of Shift-JIS text (encoding row 112, code page
# 932) beside iconv decoding the same file to UTF-8, through bench/compare.sh.
# usage: bench/text/sjis_dump.sh [BUILD_DIR] [RUNS]   (a Release build is meant)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
runs=${2:-3}
tool="$(cd "$build" && pwd)/bin/ktvtool"
work=${TMPDIR:-/tmp}/ktv_text_compare
mkdir -p "$work"
file="$work/sjis100m.txt"
if [ ! -f "$file" ]; then
  /usr/bin/python3 - "$file" <<'PY'
import random, sys
random.seed(20)
def encodable(c):
    try:
        c.encode("shift_jis")
        return True
    except UnicodeEncodeError:
        return False
letters = [chr(c) for c in list(range(0x3041, 0x3094)) + list(range(0x30A1, 0x30F7)) + list(range(0x4E00, 0x5200))]
letters = [c for c in letters if encodable(c)]
words = ["".join(random.choice(letters) for _ in range(random.randint(1, 6))) for _ in range(3000)]
# Lines of 10 to 400 bytes, so that some pass the 300-character limit.
lines = ["、".join(random.choice(words) for _ in range(random.randint(1, 40))) + "。ABC 123" for _ in range(20000)]
block = ("\n".join(lines) + "\n").encode("shift_jis")
with open(sys.argv[1], "wb") as f:
    left = 100 * 1000 * 1000
    while left >= len(block):
        f.write(block)
        left -= len(block)
    f.write(block[:block.rfind(b"\n", 0, left) + 1])
PY
fi
cat "$file" > /dev/null  # both sides start with the file in the page cache
"$here/../compare.sh" -n "$runs" "'$tool' text dump '$file' --encoding 112 > /dev/null" \
  "iconv -f SHIFT_JIS -t UTF-8 '$file' > /dev/null"
