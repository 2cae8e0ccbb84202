#!/usr/bin/env bash
# The DOCX writer beside reference tools, on a generated 20 MB text file of
# 200,000 paragraphs:
#   1. ktvtool doc convert of the text to DOCX beside
#      soffice --headless --convert-to docx of it (target: ratio under 0.3);
#   2. writing the loaded model alone (docx_bench --write) beside
#      zip -q -6 of the same parts unpacked (target: ratio under 1.5).
#   bench/docx/compare.sh [BUILD_DIR] [RUNS]   (default build-release, 5 runs)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build-release}" && pwd)
runs=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/big.txt" <<'PY'
import random, sys
random.seed(7)
words = "the quick brown fox jumps over lazy dog while model keeps every run and paragraph of text in memory".split()
with open(sys.argv[1], "w") as out:
    for _ in range(200000):
        out.write(" ".join(random.choice(words) for _ in range(17))[:99] + "\n")
PY
echo "== text to DOCX: ktvtool beside LibreOffice"
"$here/../compare.sh" -n 1 "$build/bin/ktvtool doc convert $work/big.txt $work/ours.docx" \
  "cd $work && HOME=$work soffice --headless --convert-to docx --outdir $work/office $work/big.txt"

echo "== writing the loaded model beside zip -6 of its parts"
ours=$("$build/bench/docx_bench" --write "$work/big.txt" "$runs" "$work/written.docx")
echo "ours       $ours"
mkdir "$work/parts"
(cd "$work/parts" && unzip -q ../written.docx)
total=0
for ((i = 0; i <= runs; i++)); do
  rm -f "$work/parts.zip"
  start=$(date +%s%N)
  (cd "$work/parts" && zip -q -6 -r ../parts.zip .)
  end=$(date +%s%N)
  [ "$i" -gt 0 ] && total=$((total + end - start))  # the first run warms the cache
done
zip_ms=$(awk -v ns="$total" -v n="$runs" 'BEGIN { printf "%.2f", ns / n / 1e6 }')
echo "reference  zip mean $zip_ms ms"
ours_ms=$(echo "$ours" | awk '{ print $3 }')
awk -v a="$ours_ms" -v b="$zip_ms" 'BEGIN { printf "ratio      %.2f (write / zip, means)\n", a / b }'
