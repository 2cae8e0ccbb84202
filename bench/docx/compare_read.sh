#!/usr/bin/env bash
# The DOCX reader beside pandoc on a generated document of about 2,000 pages
# (headings, bulleted and numbered lists, footnotes, links), written by pandoc:
# ktvtool doc dump of it beside pandoc -t plain of the same file (target:
# ratio under 0.25).
#   bench/docx/compare_read.sh [BUILD_DIR] [RUNS]   (default build-release, 3 runs)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build-release}" && pwd)
runs=${2:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work/big.md" <<'PY'
import random, sys
random.seed(11)
words = "the quick brown fox jumps over lazy dog while model keeps every run and paragraph of text in memory".split()
def sentence(n):
    return " ".join(random.choice(words) for _ in range(n))
with open(sys.argv[1], "w") as out:
    note = 0
    for chapter in range(2000):
        out.write(f"# Chapter {chapter}\n\n")
        for _ in range(3):
            note += 1
            out.write(f"{sentence(60)} **{sentence(3)}** *{sentence(2)}* "
                      f"[a link](https://example.com/{chapter}) {sentence(40)}.[^n{note}]\n\n")
            out.write(f"[^n{note}]: {sentence(12)}\n\n")
        for k in range(4):
            out.write(f"- {sentence(10)}\n")
        out.write("\n")
        for k in range(3):
            out.write(f"{k + 1}. {sentence(10)}\n")
        out.write("\n")
PY
pandoc -o "$work/big.docx" "$work/big.md"
ls -l "$work/big.docx"
"$here/../compare.sh" -n "$runs" "$build/bin/ktvtool doc dump $work/big.docx" "pandoc $work/big.docx -t plain"
