#!/usr/bin/env bash
# A generated 200-page PDF opened to its first page as the window's PDF view
# opens it (pdf_first_page: the page program opens the document and answers
# the pages' sizes, the column is fitted to an 810-pixel view and the first
# page drawn by the program, written as PNG) beside pdftoppm -r 96 -f 1 -l 1
# writing the same page as PNG: whole processes in interleaved pairs
# (bench/paired.sh, CPU and wall limit 1.5; the page program's time is ours).
# Checks that both pages have the same size, to the pixel (the view's zoom
# is a fit, not 96 dpi exactly).  pdftoppm starts no Qt and lays out no
# column, so a second pair (same limit) is beside pdf_qt_reference: one Qt
# program over Poppler's Qt binding reading every page's size and drawing
# the first page, the same work as ours.  For information, a third pair
# beside the work split as ours is: pdfinfo reading every page's size while
# a pdftoppm of its own draws the page.
#   bench/pdf/row_pdf_first_page.sh [BUILD_DIR] [RUNS]
. "$(dirname "$0")/../paired.sh" 11 "$@"
first="$build/bin/pdf_first_page"
qtref="$build/bench/pdf_qt_reference"
for needed in "$first" "$build/bin/ktv_pdfpage" "$build/bin/ktv_pdfpoppler.so" "$qtref"; do
  [ -e "$needed" ] || { echo "build $needed first (cmake --build $build --target pdf_first_page)"; exit 2; }
done
command -v pdftoppm >/dev/null || { echo "pdftoppm is not installed (poppler-utils)"; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$here/../../tests/viewers/pdf/make_pdf.py" "$work/pages.pdf" --pages 200

status=0
echo "== PDF of 200 pages, first page in the view"
"$here/../paired.sh" "$runs" 1.5 "$first $work/pages.pdf $work/ours.png" \
  "pdftoppm -r 96 -f 1 -l 1 -png $work/pages.pdf $work/theirs" || status=1
read -r ow oh < <(identify -format '%w %h\n' "$work/ours.png")
read -r tw th < <(identify -format '%w %h\n' "$work"/theirs*.png)
echo "page size: ours ${ow}x${oh}, pdftoppm ${tw}x${th}"
if [ $((ow - tw)) -gt 1 ] || [ $((tw - ow)) -gt 1 ] || [ $((oh - th)) -gt 1 ] || [ $((th - oh)) -gt 1 ]; then
  echo "FAIL: the pages differ in size"
  status=1
fi
echo "== the same, beside one Qt program over Poppler's Qt binding doing the same work"
"$here/../paired.sh" "$runs" 1.5 "$first $work/pages.pdf $work/ours.png" "$qtref $work/pages.pdf $work/qt.png" ||
  status=1
echo "for information: beside pdfinfo (every page's size) and pdftoppm at once"
BENCH_WALL=0 "$here/../paired.sh" "$runs" 100 "$first $work/pages.pdf $work/ours.png" \
  "pdfinfo -f 1 -l 200 $work/pages.pdf >/dev/null & pdftoppm -r 96 -f 1 -l 1 -png $work/pages.pdf $work/split; wait" |
  grep -v '^row ' || true
exit $status
