#!/usr/bin/env bash
# Opening a 50-page PDF and rendering its first page fitted to the view's
# width (pdf_first_page, 794 pixels wide) beside pdftoppm -r 96 -f 1 -l 1
# writing the same page as PNG (target: ratio under 1.5).
#   bench/pdf/compare.sh [BUILD_DIR] [RUNS]   (default build-release, 10 runs)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build-release}" && pwd)
runs=${2:-10}
command -v pdftoppm >/dev/null || { echo "pdftoppm is not installed (poppler-utils)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$here/../../tests/viewers/pdf/make_pdf.py" "$work/fifty.pdf" --pages 50
echo "input: $(pdfinfo "$work/fifty.pdf" | awk '/^Pages:/ { print $2 }') pages"
"$here/../compare.sh" -n "$runs" \
  "'$build/bin/pdf_first_page' '$work/fifty.pdf' '$work/ours.png'" \
  "pdftoppm -r 96 -f 1 -l 1 -png '$work/fifty.pdf' '$work/theirs'"
