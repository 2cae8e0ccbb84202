#!/usr/bin/env bash
# The XLS reader beside LibreOffice and msoffcrypto-tool (use a Release build):
#   bench/spreadsheet/compare_xls.sh [BUILD_DIR] [RUNS]   (default ../../build, 3 runs)
# A 65,535 x 30 sheet (numbers and 100,000 distinct strings) that LibreOffice
# saves as XLS is converted to CSV by "sheet_tool convert" beside
# soffice --headless --convert-to csv (target: ratio under 0.4); its copy
# saved with a password (CryptoAPI RC4) is opened by "sheet_tool open" beside
# msoffcrypto-tool decrypting it (target: ratio under 0.2).  Each comparison
# is followed by one run of each command under /usr/bin/time and the load.
set -euo pipefail
source "$(dirname "$0")/common.sh"
/usr/bin/python3 - "$work/big.csv" <<'PY'
import sys, csv
with open(sys.argv[1], "w", newline="") as f:
    w = csv.writer(f)
    k = 0
    for r in range(65535):
        row = []
        for c in range(30):
            if c % 2:
                row.append("text %d" % (k % 100000))
                k += 1
            else:
                row.append(r * 0.5 + c)
        w.writerow(row)
PY
HOME=$work soffice -env:UserInstallation=file://$work/profile --headless --infilter="CSV:44,34,76" \
  --convert-to xls --outdir "$work" "$work/big.csv" >/dev/null
/usr/bin/python3 "$here/../../tests/data/xls/save_with_password.py" "$work/big.xls" "$work/locked.xls" pw
ours="$tool convert $work/big.xls $work/ours.csv"
theirs="soffice -env:UserInstallation=file://$work/profile --headless --convert-to csv --outdir $work/office $work/big.xls"
"$here/../compare.sh" -n "$runs" "$ours" "$theirs"
usage ours "$ours"
usage soffice "$theirs"
load
ours="$tool open $work/locked.xls pw"
theirs="msoffcrypto-tool -p pw $work/locked.xls $work/plain.xls"
"$here/../compare.sh" -n "$runs" "$ours" "$theirs"
usage ours "$ours"
usage msoffcrypto-tool "$theirs"
load
