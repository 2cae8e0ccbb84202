#!/usr/bin/env bash
# Times the archive model beside 7z on the same work and prints the ratios:
#   listing a 20,000-member zip (ktvtool archive list / 7z l), target < 1.2
#   extracting 500 MB of mixed files (ktvtool archive extract / 7z x), < 1.1
# Usage: bench/archive/compare.sh [BUILD_DIR]   (a Release build)
set -euo pipefail
build=${1:-build-rel}
tool="$build/bin/ktvtool"
[ -x "$tool" ] || { echo "build $tool first (cmake --build $build --target ktvtool)"; exit 2; }
command -v 7z >/dev/null || { echo "7z is not installed"; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

best() {  # best of 3 wall-clock seconds of a command
  local best=""
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N)
    best=$(python3 -c "import sys; a=float(sys.argv[1]); b=sys.argv[2]; print(a if b=='' or a<float(b) else b)" \
      "$(python3 -c "print($t1-$t0)")" "$best")
  done
  echo "$best"
}

report() {  # name ours reference limit
  python3 - "$@" <<'PY'
import sys
name, ours, ref, limit = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
ratio = ours / ref
print(f"{name}: ours {ours:.3f}s, 7z {ref:.3f}s, ratio {ratio:.2f} (target < {limit}) {'OK' if ratio < limit else 'SLOW'}")
PY
}

python3 - "$work/list.zip" <<'PY'
import zipfile, sys
z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)
for i in range(20000):
    z.writestr('dir%03d/sub/file%05d.txt' % (i % 200, i), ('member %d\n' % i) * 20)
z.close()
PY
ours=$(best "$tool" archive list "$work/list.zip")
ref=$(best 7z l "$work/list.zip")
report "list 20,000 members" "$ours" "$ref" 1.2

mkdir -p "$work/src"
python3 - "$work/src" <<'PY'
import os, sys, random
root = sys.argv[1]
random.seed(7)
words = [b'alpha', b'beta', b'gamma', b'delta', b'archive', b'viewer', b'kestrova', b'\n']
total = 0
i = 0
while total < 500 * 1024 * 1024:
    kind = i % 3
    size = random.choice([4 << 10, 64 << 10, 1 << 20, 8 << 20])
    if kind == 0:
        data = os.urandom(size)
    elif kind == 1:
        data = b' '.join(random.choice(words) for _ in range(size // 6))[:size]
    else:
        data = bytes(size)
    d = os.path.join(root, 'd%02d' % (i % 40))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, 'f%05d.bin' % i), 'wb') as f:
        f.write(data)
    total += len(data)
    i += 1
PY
(cd "$work/src" && 7z a -bd -y -tzip -mx=1 "$work/mixed.zip" . >/dev/null)
ours=$(best bash -c "rm -rf '$work/o1'; '$tool' archive extract '$work/mixed.zip' '$work/o1'")
ref=$(best bash -c "rm -rf '$work/o2'; 7z x -bd -y -o'$work/o2' '$work/mixed.zip'")
report "extract 500 MB mixed" "$ours" "$ref" 1.1
diff -r "$work/o1" "$work/src" >/dev/null && echo "extracted tree identical to the source"
