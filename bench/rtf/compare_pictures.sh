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
/usr/bin/python3 - "$file" "$pictures" <<'PY'
import random, struct, sys, zlib

def png(width, height, seed):
    rng = random.Random(seed)
    rows = b"".join(b"\0" + rng.randbytes(width * 3) for _ in range(height))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 1)) + chunk(b"IEND", b"")

with open(sys.argv[1], "w") as out:
    out.write("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\n")
    for i in range(int(sys.argv[2])):
        data = png(408, 408, i).hex()
        out.write("\\pard Picture %d: {\\*\\shppict{\\pict\\pngblip\\picwgoal2880\\pichgoal2880\n" % i)
        for at in range(0, len(data), 128):
            out.write(data[at:at + 128] + "\n")
        out.write("}}\\par\n")
    out.write("}")
PY
echo "file: $(( $(stat -c %s "$file") / 1024 / 1024 )) MB, $pictures pictures"
cd "$scratch"
"$here/../compare.sh" -n "$runs" "$build/bench/rtf_bench --load $file" "unrtf --text $file > /dev/null"
"$here/../compare.sh" -n "$runs" "$build/bench/rtf_bench --load $file" "unrtf --text --nopict $file > /dev/null"
