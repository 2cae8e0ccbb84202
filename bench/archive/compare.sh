#!/usr/bin/env bash
# Times the archive model beside 7z on the same work and prints the ratios:
#   listing a 20,000-member zip (ktvtool archive list / 7z l), target < 1.2
#   extracting 500 MB of mixed files (ktvtool archive extract / 7z x), < 1.1
#   extracting a 1 GB zip, ratio within 5 % of 0.84 (< 0.88)
#   extracting a 7z of 100,000 small files, ratio within 5 % of 1.19 (< 1.25)
# Usage: bench/archive/compare.sh [BUILD_DIR [BASE_BUILD_DIR]]   (Release builds)
# With BASE_BUILD_DIR the two large extractions also time that build's
# ktvtool beside 7z, so that the ratios of two versions can be set side by side.
set -euo pipefail
build=${1:-build-rel}
tool="$build/bin/ktvtool"
[ -x "$tool" ] || { echo "build $tool first (cmake --build $build --target ktvtool)"; exit 2; }
base_tool=
if [ -n "${2:-}" ]; then
  base_tool="$2/bin/ktvtool"
  [ -x "$base_tool" ] || { echo "no $base_tool"; exit 2; }
fi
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

make_tree="$(dirname "$0")/make_tree.py"
/usr/bin/python3 "$make_tree" "$work/src" 500 40
(cd "$work/src" && 7z a -bd -y -tzip -mx=1 "$work/mixed.zip" . >/dev/null)
ours=$(best bash -c "rm -rf '$work/o1'; '$tool' archive extract '$work/mixed.zip' '$work/o1'")
ref=$(best bash -c "rm -rf '$work/o2'; 7z x -bd -y -o'$work/o2' '$work/mixed.zip'")
report "extract 500 MB mixed" "$ours" "$ref" 1.1
diff -r "$work/o1" "$work/src" >/dev/null && echo "extracted tree identical to the source"
rm -rf "$work/src" "$work/o1" "$work/o2" "$work/mixed.zip"

# extract_case NAME ARCHIVE LIMIT: ours and 7z x (and the base build's),
# best of 3 each; the two trees must be identical.
extract_case() {
  local name=$1 archive=$2 limit=$3
  ours=$(best bash -c "rm -rf '$work/o1'; '$tool' archive extract '$archive' '$work/o1'")
  ref=$(best bash -c "rm -rf '$work/o2'; 7z x -bd -y -o'$work/o2' '$archive'")
  report "$name" "$ours" "$ref" "$limit"
  diff -r "$work/o1" "$work/o2" >/dev/null && echo "  extracted tree identical to 7z x"
  rm -rf "$work/o1"
  if [ -n "$base_tool" ]; then
    base=$(best bash -c "rm -rf '$work/o1'; '$base_tool' archive extract '$archive' '$work/o1'")
    report "$name (base build)" "$base" "$ref" "$limit"
    rm -rf "$work/o1"
  fi
  rm -rf "$work/o2"
}

/usr/bin/python3 "$make_tree" "$work/src" 1024 16 0 11
(cd "$work/src" && 7z a -bd -y -tzip -mx=1 "$work/large.zip" . >/dev/null)
rm -rf "$work/src"
extract_case "extract 1 GB zip" "$work/large.zip" 0.88
rm -f "$work/large.zip"

mkdir -p "$work/src"
python3 - "$work/src" <<'PY'
import os, sys, random
root = sys.argv[1]
random.seed(12)
for i in range(100000):
    d = os.path.join(root, 'd%03d' % (i % 500), 's%d' % (i % 7))
    if i < 3500:
        os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, 'f%06d.txt' % i), 'wb') as f:
        f.write((b'small file %d\n' % i) * random.randint(1, 200))
PY
(cd "$work/src" && 7z a -bd -y -t7z -mx=5 "$work/small.7z" . >/dev/null)
rm -rf "$work/src"
extract_case "extract 7z of 100,000 small files" "$work/small.7z" 1.25
