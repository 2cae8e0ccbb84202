#!/usr/bin/env bash
# Loading a generated RTF of 50 hex-encoded PNG pictures of about 500 KB each
# (50 MB) beside unrtf converting the same file to text, once as
# "unrtf --text" (which also writes each picture to a file) and once with
# "--nopict" (text only).  Both run in a scratch folder.
#   bench/rtf/compare_pictures.sh [BUILD_DIR] [PICTURES] [RUNS]
#   (defaults build-release, 50, 3)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-release}
pictures=${2:-50}
runs=${3:-3}
command -v unrtf >/dev/null || { echo "unrtf is not installed" >&2; exit 1; }
build=$(cd "$build" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
file=$scratch/pictures.rtf
/usr/bin/python3 "$here/make_pictures.py" "$file" "$pictures"
echo "file: $(( $(stat -c %s "$file") / 1024 / 1024 )) MB, $pictures pictures"
cd "$scratch"
"$here/../compare.sh" -n "$runs" "$build/bench/rtf_bench --load $file" "unrtf --text $file > /dev/null"
"$here/../compare.sh" -n "$runs" "$build/bench/rtf_bench --load $file" "unrtf --text --nopict $file > /dev/null"
