#!/usr/bin/env bash
# Start-up of ktvtool: `ktvtool filetypes .txt` beside a Qt Core program that
# prints one line, in interleaved pairs (bench/paired.sh, limit 1.5), and the
# number of shared libraries each loads.
#   bench/startup/row_filetypes.sh [BUILD_DIR] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-rel}
runs=${2:-21}
tool="$build/bin/ktvtool"
ref="$build/bench/startup_qt_core_line"
for f in "$tool" "$ref"; do
  [ -x "$f" ] || { echo "build $f first (cmake --build $build --target ktvtool startup_qt_core_line)"; exit 2; }
done
libraries() { LD_DEBUG=files "$@" 2>&1 >/dev/null | grep -c 'calling init:' || true; }
echo "== ktvtool filetypes .txt (start-up)"
echo "shared libraries initialised: ours $(libraries "$tool" filetypes .txt), reference $(libraries "$ref")"
"$here/../paired.sh" "$runs" 1.5 "$tool filetypes .txt" "$ref"
