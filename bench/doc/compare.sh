#!/usr/bin/env bash
# Makes a 5 MB LibreOffice-made DOC (50,000 paragraphs, 200,000 formatted
# runs, 500 tables, 2,000 footnotes) and times, side by side:
#   ktvtool doc inspect runs   beside wvWare                      (target < 1.0)
#   ktvtool doc dump           beside wvWare                      (target < 1.5)
#   ktvtool doc dump           beside soffice --convert-to txt    (target < 0.3)
#   ktvtool doc convert to DOC beside soffice --convert-to doc    (target < 0.3)
# each to /dev/null, printing the ratios ours / reference.
# Usage: bench/doc/compare.sh BUILD_DIR [RUNS] (a Release build with ktvtool).
set -euo pipefail
build=${1:?build folder}
runs=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command -v wvWare >/dev/null || { echo "wvWare is not installed (package wv)" >&2; exit 1; }
command -v soffice >/dev/null || { echo "soffice is not installed (package libreoffice-writer-nogui)" >&2; exit 1; }
tool="$build/bin/ktvtool"
/usr/bin/python3 "$here/make_big_doc.py" "$work/big.doc"
echo "input: $(du -k "$work/big.doc" | cut -f1) KB, $("$tool" doc inspect runs "$work/big.doc" | wc -l) runs"
profile="file://$work/profile"
mkdir -p "$work/out"
"$here/../compare.sh" -n "$runs" "'$tool' doc inspect runs '$work/big.doc'" "wvWare '$work/big.doc'"
"$here/../compare.sh" -n "$runs" "'$tool' doc dump '$work/big.doc'" "wvWare '$work/big.doc'"
"$here/../compare.sh" -n "$runs" "'$tool' doc dump '$work/big.doc'" \
  "soffice -env:UserInstallation=$profile --headless --convert-to txt:Text --outdir '$work/out' '$work/big.doc'"
"$here/../compare.sh" -n "$runs" "'$tool' doc convert '$work/big.doc' '$work/out/ours.doc'" \
  "soffice -env:UserInstallation=$profile --headless --convert-to doc --outdir '$work/out/lo' '$work/big.doc'"
