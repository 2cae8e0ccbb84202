#!/usr/bin/env bash
# Times `ktvtool doc inspect runs` of a 5 MB LibreOffice-made DOC with
# 200,000 formatted runs beside `wvWare` of the same file to /dev/null and
# prints the ratio ours / wvWare (target < 1.0).
# Usage: bench/doc/compare.sh BUILD_DIR (a Release build with ktvtool).
set -euo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command -v wvWare >/dev/null || { echo "wvWare is not installed (package wv)" >&2; exit 1; }
/usr/bin/python3 "$here/make_big_doc.py" "$work/big.doc"
echo "input: $(du -k "$work/big.doc" | cut -f1) KB, $("$build/bin/ktvtool" doc inspect runs "$work/big.doc" | wc -l) runs"
"$here/../compare.sh" -n 5 "'$build/bin/ktvtool' doc inspect runs '$work/big.doc'" "wvWare '$work/big.doc'"
