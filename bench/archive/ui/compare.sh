#!/usr/bin/env bash
# Opening a 100,000-member zip in the program until its list is shown
# (KestrovaTarnview with KTV_QUIT_WHEN_IDLE=1, offscreen) beside "7z l" of the
# same archive; target ratio below 2.
# Usage: bench/archive/ui/compare.sh [BUILD_DIR]   (a Release build)
set -euo pipefail
build=${1:-build-rel}
program="$build/bin/KestrovaTarnview"
[ -x "$program" ] || { echo "build $program first (cmake --build $build --target KestrovaTarnview)"; exit 2; }
command -v 7z >/dev/null || { echo "7z is not installed"; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/big.zip" <<'PY'
import zipfile, sys
z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED)
for i in range(100000):
    z.writestr('dir%03d/sub%d/file%06d.txt' % (i % 300, i % 7, i), 'm%d' % i)
z.close()
PY
mkdir -p "$work/reg"
here=$(dirname "$0")
"$here/../../compare.sh" -n 5 \
  "KTV_REGISTRY_DIR='$work/reg' QT_QPA_PLATFORM=offscreen KTV_QUIT_WHEN_IDLE=1 '$program' '$work/big.zip'" \
  "7z l '$work/big.zip'"
