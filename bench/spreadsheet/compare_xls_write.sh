#!/usr/bin/env bash
# The XLS writer beside LibreOffice (use a Release build):
#   bench/spreadsheet/compare_xls_write.sh [BUILD_DIR] [RUNS]   (default ../../build, 3 runs)
# A 65,535 x 30 CSV (numbers and texts, 1,000 distinct strings per column)
# saved as XLS by "sheet_tool convert" (what "ktvtool sheet convert" runs)
# beside soffice --headless --convert-to xls (target: ratio under 0.4).
# Followed by one run of each command under /usr/bin/time and the load.
set -euo pipefail
source "$(dirname "$0")/common.sh"
/usr/bin/python3 - "$work/big.csv" <<'PY'
import sys
with open(sys.argv[1], "w") as csv:
    for r in range(65535):
        csv.write(",".join(("text %d-%d" % (r % 1000, c)) if c % 2 else repr(r * 0.5 + c) for c in range(30)) + "\n")
PY
ours="$tool convert $work/big.csv $work/ours.xls"
theirs="cd $work && HOME=$work soffice -env:UserInstallation=file://$work/profile --headless --convert-to xls --outdir $work/office $work/big.csv"
"$here/../compare.sh" -n "$runs" "$ours" "$theirs"
usage ours "$ours"
usage soffice "$theirs"
load
