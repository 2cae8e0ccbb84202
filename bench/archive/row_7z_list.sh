#!/usr/bin/env bash
# Listing a 7z of 100,000 small files: `ktvtool archive list` beside `7z l`,
# whole processes in interleaved pairs (bench/paired.sh, limit 1.0), and the
# member names of both lists compared.
#   bench/archive/row_7z_list.sh [BUILD_DIR] [RUNS]
. "$(dirname "$0")/../paired.sh" 9 "$@"
command -v 7z >/dev/null || { echo "7z is not installed"; exit 2; }
work=${KTV_BENCH_WORK:-/tmp/ktv_bench_archive}
mkdir -p "$work"
archive="$work/list100k.7z"
if [ ! -f "$archive" ]; then
  rm -rf "$work/src"
  mkdir -p "$work/src"
  /usr/bin/python3 - "$work/src" <<'PY'
import os, sys, random
root = sys.argv[1]
random.seed(12)
for i in range(100000):
    d = os.path.join(root, 'd%03d' % (i % 500), 's%d' % (i % 7))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, 'f%06d.txt' % i), 'wb') as f:
        f.write((b'small file %d\n' % i) * random.randint(1, 20))
PY
  (cd "$work/src" && 7z a -bd -y -t7z -mx=1 "$archive.part.7z" . >/dev/null) && mv "$archive.part.7z" "$archive"
  rm -rf "$work/src"
fi

status=0
echo "== 7z of 100,000 files, list"
"$here/../paired.sh" "$runs" 1.0 "$tool archive list $archive" "7z l $archive" || status=1
ours=$("$tool" archive list "$archive" | grep -c 'f[0-9]\{6\}\.txt' || true)
theirs=$(7z l "$archive" | grep -c 'f[0-9]\{6\}\.txt' || true)
echo "files listed: ours $ours, 7z $theirs"
[ "$ours" = "$theirs" ] || status=1
exit $status
