#!/usr/bin/env bash
# The DOCX reader on tables and lists beside pandoc: a pandoc document of a
# 20,000-row table and 2,000 numbered paragraphs (two list levels), loaded by
# ktvtool doc dump beside pandoc -t plain of the same file (target: ratio
# under 0.25).
#   bench/docx/compare_tables.sh [BUILD_DIR] [RUNS]   (default build-release, 3 runs)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build-release}" && pwd)
runs=${2:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work/tables.md" <<'PY'
import random, sys
random.seed(7)
words = "row cell grid span list level number item table of the model keeps".split()
def text(n):
    return " ".join(random.choice(words) for _ in range(n))
with open(sys.argv[1], "w") as out:
    out.write("# Numbered\n\n")
    for i in range(1000):
        out.write(f"{i + 1}. {text(8)}\n\n    1. {text(6)}\n\n")
    out.write("# Table\n\n| Name | Kind | Value | Note |\n|------|------|------:|------|\n")
    for i in range(20000):
        out.write(f"| {text(2)} | {text(1)} | {i} | {text(3)} |\n")
PY
pandoc -o "$work/tables.docx" "$work/tables.md"
ls -l "$work/tables.docx"
"$here/../compare.sh" -n "$runs" "$build/bin/ktvtool doc dump $work/tables.docx" "pandoc $work/tables.docx -t plain"
