#!/usr/bin/env bash
# Makes the 5 MB LibreOffice-made DOC of bench/doc (50,000 paragraphs,
# 200,000 formatted runs, 500 tables, 2,000 footnotes) and times, side by
# side, ktvtool doc convert big.doc big.html (load included) beside
# soffice --headless --convert-to html (target < 0.3).
# Usage: bench/html/compare_writer.sh BUILD_DIR [RUNS] (a Release build with ktvtool).
set -euo pipefail
build=${1:?build folder}
runs=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command -v soffice >/dev/null || { echo "soffice is not installed (package libreoffice-writer-nogui)" >&2; exit 1; }
tool="$build/bin/ktvtool"
/usr/bin/python3 "$here/../doc/make_big_doc.py" "$work/big.doc"
echo "input: $(du -k "$work/big.doc" | cut -f1) KB"
profile="file://$work/profile"
mkdir -p "$work/out"
"$tool" doc convert "$work/big.doc" "$work/out/check.html"
xmllint --noout --nonet "$work/out/check.html" 2>/dev/null && echo "output: well-formed, $(du -k "$work/out/check.html" | cut -f1) KB"
"$here/../compare.sh" -n "$runs" "'$tool' doc convert '$work/big.doc' '$work/out/big.html'" \
  "soffice -env:UserInstallation=$profile --headless --convert-to html --outdir '$work/out/lo' '$work/big.doc'"
