#!/usr/bin/env bash
# Makes a LibreOffice-made DOC with 200 pictures (PNG and JPEG, about 100 MB
# together; make_picture_doc.py) and times, side by side, each to /dev/null:
#   ktvtool doc dump           beside soffice --convert-to txt:Text   (target < 0.5)
#   ktvtool doc convert to DOC beside soffice --convert-to doc        (target < 0.5)
# printing the ratios ours / reference.
# Usage: bench/doc/compare_pictures.sh BUILD_DIR [RUNS] [COUNT] (a Release build with ktvtool).
set -euo pipefail
build=${1:?build folder}
runs=${2:-3}
count=${3:-200}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command -v soffice >/dev/null || { echo "soffice is not installed (package libreoffice-writer-nogui)" >&2; exit 1; }
command -v convert >/dev/null || { echo "ImageMagick is not installed" >&2; exit 1; }
tool="$build/bin/ktvtool"
/usr/bin/python3 "$here/make_picture_doc.py" "$work/pictures.doc" "$count"
echo "input: $(du -k "$work/pictures.doc" | cut -f1) KB, $("$tool" doc inspect blips "$work/pictures.doc" | wc -l) pictures"
profile="file://$work/profile"
mkdir -p "$work/out"
"$here/../compare.sh" -n "$runs" "'$tool' doc dump '$work/pictures.doc'" \
  "soffice -env:UserInstallation=$profile --headless --convert-to txt:Text --outdir '$work/out' '$work/pictures.doc'"
"$here/../compare.sh" -n "$runs" "'$tool' doc convert '$work/pictures.doc' '$work/out/ours.doc'" \
  "soffice -env:UserInstallation=$profile --headless --convert-to doc --outdir '$work/out/lo' '$work/pictures.doc'"
