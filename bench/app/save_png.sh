#!/usr/bin/env bash
# Opening a 24-megapixel JPEG in the offscreen main window and saving it as
# PNG through its Save command (KTV_TEST_COMMANDS, the save dialog answered
# with the file name), beside "ktvtool image convert" of the same file to PNG:
# the same load and save without a window.  Prints compare.sh's times and the
# ratio; fails at 1.10 or above.
# usage: bench/app/save_png.sh [BUILD_DIR] [RUNS]   (a Release build is meant)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
runs=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen KTV_QUIT_WHEN_IDLE=1
export KTV_REGISTRY_DIR="$work/registry" XDG_CONFIG_HOME="$work/config" TMPDIR="$work"
convert -size 6000x4000 plasma:fractal -quality 90 "$work/in.jpg"
"$build/bin/KestrovaTarnview" >/dev/null 2>&1  # the first start writes the registry store
ours="KTV_TEST_ANSWERS=file:$work/ours.png KTV_TEST_COMMANDS=TabFileGeneral_ButtonSave $build/bin/KestrovaTarnview $work/in.jpg"
reference="$build/bin/ktvtool image convert $work/in.jpg $work/reference.png"
result=$("$here/../compare.sh" -n "$runs" "$ours" "$reference")
echo "$result"
cmp -s <(convert "$work/ours.png" rgb:-) <(convert "$work/reference.png" rgb:-) || { echo "FAIL: the two PNGs differ"; exit 1; }
ratio=$(echo "$result" | awk '/^ratio/ {print $2}')
awk "BEGIN{exit !($ratio < 1.10)}" || { echo "FAIL: ratio $ratio"; exit 1; }
