#!/usr/bin/env bash
# Makes the RTF reader's metafile fixtures with LibreOffice Draw from an SVG
# drawing 2 x 1 inches (5080 x 2540 hundredths of a millimetre):
#   drawing.wmf   soffice --convert-to wmf
#   drawing.emf   soffice --convert-to emf
# Needs soffice with libreoffice-draw.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work"  # a private LibreOffice profile

cat > "$work/drawing.svg" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="2in" height="1in" viewBox="0 0 192 96">
  <rect x="0" y="0" width="192" height="96" fill="#2060c0"/>
  <ellipse cx="96" cy="48" rx="60" ry="30" fill="#f0d020"/>
</svg>
SVG
for kind in wmf emf; do
  (cd "$work" && soffice --headless --convert-to "$kind" drawing.svg >/dev/null 2>&1)
  cp "$work/drawing.$kind" "$here/drawing.$kind"
done
