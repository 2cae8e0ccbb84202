#!/usr/bin/env bash
# Start-up of ktvtool: `ktvtool filetypes .txt` beside a Qt Core program that
# prints one line, in interleaved pairs (bench/paired.sh, limit 1.5), and the
# number of shared libraries each loads.
#   bench/startup/row_filetypes.sh [BUILD_DIR] [RUNS]
. "$(dirname "$0")/../paired.sh" 21 "$@"
ref="$build/bench/startup_qt_core_line"
[ -x "$ref" ] || { echo "build $ref first (cmake --build $build --target startup_qt_core_line)"; exit 2; }
libraries() { LD_DEBUG=files "$@" 2>&1 >/dev/null | grep -c 'calling init:' || true; }
echo "== ktvtool filetypes .txt (start-up)"
echo "shared libraries initialised: ours $(libraries "$tool" filetypes .txt), reference $(libraries "$ref")"
"$here/../paired.sh" "$runs" 1.5 "$tool filetypes .txt" "$ref"
