#!/usr/bin/env bash
# Opening a 200-page PDF and showing its first page fitted to the view's
# width (pdf_first_page: the column laid out from every page's size, the
# page drawn by the page program, written as PNG) beside pdftoppm -r 96
# -f 1 -l 1 writing the same page as PNG.  Runs interleaved, whole processes
# on both sides; prints the medians and ranges of wall and CPU time (user +
# system, the page program's included) and the peak memory, and fails when
# the CPU ratio is above 1.5.  A second reference does the work split the
# same way: pdfinfo reads every page's size and a pdftoppm of its own draws
# the page (our page program is a process of its own, started and loaded
# for the document, which is what bounds a page's memory and time).
#   bench/pdf/compare.sh [BUILD_DIR] [RUNS]   (default build-rel, 11 runs)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build-rel}" && pwd)
runs=${2:-11}
command -v pdftoppm >/dev/null || { echo "pdftoppm is not installed (poppler-utils)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed (time)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$here/../../tests/viewers/pdf/make_pdf.py" "$work/pages.pdf" --pages 200
echo "input: $(pdfinfo "$work/pages.pdf" | awk '/^Pages:/ { print $2 }') pages"
ours=("$build/bin/pdf_first_page" "$work/pages.pdf" "$work/ours.png")
theirs=(pdftoppm -r 96 -f 1 -l 1 -png "$work/pages.pdf" "$work/theirs")
split=(bash -c 'pdfinfo -f 1 -l 200 "$1" >/dev/null & pdftoppm -r 96 -f 1 -l 1 -png "$1" "$2"; wait' - "$work/pages.pdf" "$work/split")
# measure NAME COMMAND...: appends "wall cpu peak_kb" to $work/NAME.
measure() {
  local name=$1; shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/last" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  awk '{ printf "%.3f %.3f %d\n", $1, $2 + $3, $4 }' "$work/last" >> "$work/$name"
}
measure warm "${ours[@]}"
measure warm "${theirs[@]}"
measure warm "${split[@]}"
for ((i = 0; i < runs; i++)); do
  measure ours "${ours[@]}"
  measure theirs "${theirs[@]}"
  measure split "${split[@]}"
done
# stats FILE COLUMN: median, lowest and highest.
stats() { sort -n -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { printf "%s %s %s", v[int((NR + 1) / 2)], v[1], v[NR] }'; }
read -r ow olo ohi <<<"$(stats "$work/ours" 1)"
read -r oc oclo ochi <<<"$(stats "$work/ours" 2)"
read -r om _ _ <<<"$(stats "$work/ours" 3)"
read -r tw tlo thi <<<"$(stats "$work/theirs" 1)"
read -r tc tclo tchi <<<"$(stats "$work/theirs" 2)"
read -r tm _ _ <<<"$(stats "$work/theirs" 3)"
read -r sw slo shi <<<"$(stats "$work/split" 1)"
read -r sc sclo schi <<<"$(stats "$work/split" 2)"
read -r sm _ _ <<<"$(stats "$work/split" 3)"
printf "%-14s %-22s %-22s %s\n" "" "wall s (median, range)" "CPU s (median, range)" "peak KB"
printf "%-14s %-22s %-22s %s\n" "pdf_first_page" "$ow ($olo-$ohi)" "$oc ($oclo-$ochi)" "$om"
printf "%-14s %-22s %-22s %s\n" "pdftoppm" "$tw ($tlo-$thi)" "$tc ($tclo-$tchi)" "$tm"
printf "%-14s %-22s %-22s %s\n" "pdfinfo+ppm" "$sw ($slo-$shi)" "$sc ($sclo-$schi)" "$sm"
awk -v ow="$ow" -v tw="$tw" -v oc="$oc" -v tc="$tc" -v sw="$sw" -v sc="$sc" 'BEGIN {
  if (tw <= 0) tw = 0.001; if (tc <= 0) tc = 0.001; if (sw <= 0) sw = 0.001; if (sc <= 0) sc = 0.001
  printf "ratio ours / pdftoppm: wall %.2f, CPU %.2f (target CPU <= 1.5)\n", ow / tw, oc / tc
  printf "ratio ours / pdfinfo + pdftoppm: wall %.2f, CPU %.2f\n", ow / sw, oc / sc
  exit (oc / tc > 1.5) ? 1 : 0 }'
