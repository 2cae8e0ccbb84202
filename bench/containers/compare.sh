#!/usr/bin/env bash
# Times the container hot paths beside the reference tools and prints the
# ratios (ours / theirs): extracting every entry of a 500 MB zip against
# `unzip -p` (target < 1.1), reading every stream of a 100 MB compound file
# against python3-olefile (target < 0.2), SHA-256 of 1 GB against sha256sum
# (target < 1.3).  Usage: bench/containers/compare.sh BUILD_DIR (a Release build).
set -euo pipefail
build=${1:?build folder}
bench="$build/bench/containers_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seconds() { local s=$(date +%s.%N); "$@" >/dev/null; echo "$(date +%s.%N) - $s" | bc; }
ours() {  # the benchmark's real time, in seconds
  "$bench" --benchmark_filter="$1" --benchmark_format=json 2>/dev/null |
    /usr/bin/python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(b["real_time"]/1000)'
}
ratio() { printf '%-28s ours %7.2fs  %-14s %7.2fs  ratio %.2f (target < %s)\n' "$1" "$2" "$3" "$4" "$(echo "$2 / $4" | bc -l)" "$5"; }

# 500 MB zip: text-like and random entries, deflated by zip.
mkdir "$work/src"
/usr/bin/python3 - "$work/src" <<'PY'
import os, sys, random
random.seed(1)
words = [bytes(random.choice(b"abcdefghij klmnop<>/=\"") for _ in range(random.randint(2, 9))) for _ in range(5000)]
for n in range(10):
    with open(os.path.join(sys.argv[1], "part%d.xml" % n), "wb") as f:
        while f.tell() < 40 << 20:
            f.write(b" ".join(random.choice(words) for _ in range(10000)))
for n in range(15):
    with open(os.path.join(sys.argv[1], "media%d.bin" % n), "wb") as f:
        f.write(os.urandom(25 << 20))
PY
(cd "$work/src" && zip -q -r "$work/big.zip" .)
rm -rf "$work/src"
theirs=$(seconds bash -c "unzip -p '$work/big.zip' > /dev/null")
ratio "zip extract ($(du -m "$work/big.zip" | cut -f1) MB zip)" "$(KTV_BENCH_ZIP="$work/big.zip" ours BM_ZipExtractAll)" "unzip -p" "$theirs" 1.1
rm -f "$work/big.zip"

# 100 MB compound file.
"$bench" --make-cfb "$work/big.cfb" 100
theirs=$(seconds /usr/bin/python3 -c "
import olefile, sys
o = olefile.OleFileIO('$work/big.cfb')
for e in o.listdir():
    o.openstream(e).read()")
ratio "compound file read (100 MB)" "$(KTV_BENCH_CFB="$work/big.cfb" ours BM_OleReadAll)" "olefile" "$theirs" 0.2
rm -f "$work/big.cfb"

# SHA-256 of 1 GB.
head -c 1G /dev/urandom > "$work/big.bin"
theirs=$(seconds sha256sum "$work/big.bin")
ratio "SHA-256 (1 GB)" "$(KTV_BENCH_SHA="$work/big.bin" ours BM_Sha256File)" "sha256sum" "$theirs" 1.3
