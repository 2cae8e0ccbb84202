#!/usr/bin/env bash
# The first page of a 300-page text document painted by the document view
# (ktvtool doc render) beside LibreOffice converting the same file to PDF and
# pdftoppm rasterising its first page (target: ratio under 0.5).
#   bench/docview/compare.sh [BUILD_DIR] [RUNS]   (default build-release, 5 runs)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build-release}" && pwd)
runs=${2:-5}
for tool in soffice pdftoppm; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (libreoffice-writer, poppler-utils)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$here/make_long_text.py" "$work/long.txt"
pages=$(cd "$work" && HOME=$work soffice --headless --convert-to pdf --outdir "$work/count" "$work/long.txt" >/dev/null 2>&1 &&
        pdfinfo "$work/count/long.pdf" | awk '/^Pages:/ { print $2 }')
echo "input: $(wc -l <"$work/long.txt") lines, $pages pages in LibreOffice"
"$here/../compare.sh" -n "$runs" \
  "QT_QPA_PLATFORM=offscreen '$build/bin/ktvtool' doc render '$work/long.txt' '$work/ours.png' --page 1" \
  "cd '$work' && HOME='$work' soffice --headless --convert-to pdf --outdir '$work/office' '$work/long.txt' && pdftoppm -f 1 -l 1 -png '$work/office/long.pdf' '$work/office/page'"
