#!/usr/bin/env bash
# The window opening a PDF to its first painted page (offscreen, started with
# the file, KTV_QUIT_WHEN_PAINTED=1: it ends once the first page image is on
# screen, so its whole run, page program included, is what a user waits for
# and more) beside pdftoppm -r 96 -f 1 -l 1 writing that page as PNG: whole
# processes in interleaved pairs (bench/paired.sh).
#  - a generated 200-page PDF: wall limit 1.0 of pdftoppm; beside
#    mutool draw -r 96 (where mupdf-tools is installed) CPU limit 1.5;
#  - 20 small PDFs LibreOffice makes from generated HTML (letters, reports
#    with tables, a leaflet with a picture, listings, lists; fonts embedded,
#    2 to 9 pages): the median of their wall ratios, limit 1.0.
# Prints the size of the page the window painted beside pdftoppm's.
#   bench/pdf/row_pdf_first_page.sh [BUILD_DIR] [RUNS]
. "$(dirname "$0")/../paired.sh" 11 "$@"
window="$build/bin/KestrovaTarnview"
for needed in "$window" "$build/bin/ktv_pdfpage" "$build/bin/ktv_pdfpoppler.so"; do
  [ -e "$needed" ] || { echo "build $needed first (cmake --build $build --target KestrovaTarnview)"; exit 2; }
done
command -v pdftoppm >/dev/null || { echo "pdftoppm is not installed (poppler-utils)"; exit 2; }
small_runs=${KTV_BENCH_SMALL_RUNS:-7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The small PDFs take LibreOffice some seconds: made once, kept beside the other rows' inputs.
small=${KTV_BENCH_WORK:-/tmp/ktv_bench_pdf}/small-v1
if [ ! -f "$small/doc20.pdf" ] && command -v soffice >/dev/null; then
  rm -rf "$small.part" && mkdir -p "$small.part"
  convert -size 480x320 -seed 3 plasma:fractal "$small.part/picture.png"
  /usr/bin/python3 "$here/make_small_pdfs.py" "$small.part/html" "$small.part/picture.png"
  (cd "$small.part/html" && soffice -env:UserInstallation="file://$work/lo" --headless \
    --convert-to pdf:writer_web_pdf_Export --outdir "$small.part" doc*.html >/dev/null 2>&1)
  rm -rf "$small.part/html" "$small.part/picture.png"
  [ -f "$small.part/doc20.pdf" ] && rm -rf "$small" && mv "$small.part" "$small"
fi
/usr/bin/python3 "$here/../../tests/viewers/pdf/make_pdf.py" "$work/pages.pdf" --pages 200

# As a user's first run: no state file, a registry store written by a first start.
export QT_QPA_PLATFORM=offscreen KTV_TEST_ANSWERS=
export KTV_REGISTRY_DIR="$work/registry" XDG_CONFIG_HOME="$work/config" TMPDIR="$work"
KTV_QUIT_WHEN_IDLE=1 "$window" >/dev/null 2>&1
export KTV_QUIT_WHEN_PAINTED=1 KTV_PAINT_LOG="$work/paint.log"
# One checked run first (a window that paints nothing would never end).
painted() {
  rm -f "$work/paint.log"
  timeout 60 "$window" "$1" >/dev/null 2>&1 && [ -s "$work/paint.log" ] ||
    { echo "FAIL: the window painted no page of $1"; return 1; }
}

status=0
echo "== PDF of 200 pages, the window to its first painted page"
painted "$work/pages.pdf" || exit 1
BENCH_CPU=0 "$here/../paired.sh" "$runs" 1.0 "$window $work/pages.pdf" \
  "pdftoppm -r 96 -f 1 -l 1 -png $work/pages.pdf $work/theirs" || status=1
read -r _ _ size _ <"$work/paint.log"
echo "page painted: ours $size, pdftoppm $(identify -format '%wx%h' "$work"/theirs*.png)"
if command -v mutool >/dev/null; then
  echo "== PDF of 200 pages, the window to its first painted page, beside mutool (CPU)"
  BENCH_WALL=0 "$here/../paired.sh" "$runs" 1.5 "$window $work/pages.pdf" \
    "mutool draw -q -r 96 -o $work/mutool.png $work/pages.pdf 1" || status=1
else
  echo "mutool is not installed (mupdf-tools): no pair beside it"
fi

if [ -f "$small/doc20.pdf" ]; then
  echo "== 20 small PDFs, the window to its first painted page (median of the files' ratios)"
  walls=() cpus=() peak=0 ref_peak=0
  for pdf in "$small"/doc*.pdf; do
    painted "$pdf" || { status=1; continue; }
    read -r _ _ size _ <"$work/paint.log"
    out=$("$here/../paired.sh" "$small_runs" 100 "$window $pdf" \
      "pdftoppm -r 96 -f 1 -l 1 -png $pdf $work/small" 2>&1) || { echo "$out"; status=1; continue; }
    read -r _ wall cpu _ _ okb rkb _ < <(echo "$out" | grep '^row ')
    echo "$(basename "$pdf"): wall $wall cpu $cpu (ours $size, pdftoppm $(identify -format '%wx%h' "$work"/small*.png))"
    rm -f "$work"/small*.png
    walls+=("$wall") cpus+=("$cpu")
    [ "$okb" -gt "$peak" ] && peak=$okb
    [ "$rkb" -gt "$ref_peak" ] && ref_peak=$rkb
  done
  median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
  range() { sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%s-%s", lo, hi }'; }
  wm=$(printf '%s\n' "${walls[@]}" | median) cm=$(printf '%s\n' "${cpus[@]}" | median)
  verdict=ok
  if awk -v r="$wm" 'BEGIN { exit !(r > 1.0) }'; then echo "FAIL: median wall ratio $wm above 1.0"; verdict=FAIL status=1; fi
  echo "median of ${#walls[@]} files ($small_runs pairs each): wall $wm cpu $cm; limit 1.0 (wall)"
  echo "row $wm $cm $(printf '%s\n' "${walls[@]}" | range) $(printf '%s\n' "${cpus[@]}" | range) $peak $ref_peak 1.0 $verdict"
else
  echo "FAIL: no small PDFs (LibreOffice makes them: soffice is not installed)"
  status=1
fi
exit $status
