#!/usr/bin/env bash
# Extracting a 200 MB RAR 5 archive (stored members: no RAR compressor exists
# on Debian) with `ktvtool archive extract` beside `bsdtar -xf`, in
# interleaved pairs; target ratio below 1.2.  Checks that both trees agree.
# For information it also times both on a 1 MB archive, whose times are
# mostly each program's start (ours loads Qt and the 7-Zip library, which
# lists the archive), and prints the ratio of the differences: the cost of
# the extraction itself.
# Usage: bench/archive/rar_extract.sh [BUILD_DIR] [RUNS] [MEGABYTES]   (a Release build)
set -euo pipefail
build=${1:-build-rel}
runs=${2:-5}
megabytes=${3:-200}
tool="$build/bin/ktvtool"
here=$(cd "$(dirname "$0")" && pwd)
[ -x "$tool" ] || { echo "build $tool first (cmake --build $build --target ktvtool)"; exit 2; }
command -v bsdtar >/dev/null || { echo "bsdtar (libarchive-tools) is not installed"; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$here/../../tests/data/archive/make_rar.py" --bench "$work/big.rar" "$megabytes"
/usr/bin/python3 "$here/../../tests/data/archive/make_rar.py" --bench "$work/small.rar" 1
pair() {  # archive limit: prints paired.sh's report, fails above the limit
  "$here/../paired.sh" "$runs" "$2" \
    "rm -rf '$work/ours' && '$tool' archive extract '$work/$1' '$work/ours'" \
    "rm -rf '$work/ref' && mkdir '$work/ref' && bsdtar -xf '$work/$1' -C '$work/ref'"
}
small=$(pair small.rar 1000 | grep -E '^(ours|reference) ')
set +e
large=$(pair big.rar 1.2)
status=$?
set -e
echo "$large" | tail -4
diff -r "$work/ours" "$work/ref" && echo "trees agree"
seconds() { echo "$1" | awk -v w="$2" '$1 == w { sub("s", "", $3); print $3 }'; }
awk -v a="$(seconds "$large" ours)" -v b="$(seconds "$large" reference)" \
    -v c="$(seconds "$small" ours)" -v d="$(seconds "$small" reference)" \
    'BEGIN { printf "1 MB: ours %.2fs, bsdtar %.2fs; extraction alone (200 MB minus 1 MB): ratio %.2f\n", c, d, (a - c) / (b - d) }'
exit $status
