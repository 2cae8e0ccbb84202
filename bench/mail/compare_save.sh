#!/usr/bin/env bash
# Saving every part of a generated winmail.dat (three attachments of MIB MiB
# each, 200 MB in all by default) beside `tnef -C` unpacking the same file,
# then our peak memory against the largest attachment.
#   bench/mail/compare_save.sh [BUILD_DIR] [MIB] [RUNS]   (defaults build-release, 66, 3)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-release}
mib=${2:-66}
runs=${3:-3}
command -v tnef >/dev/null || { echo "tnef is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
args=()
for i in 1 2 3; do
  head -c "$((mib * 1048576))" /dev/urandom > "$work/part$i.bin"
  args+=(--attach "part$i.bin=$work/part$i.bin")
done
/usr/bin/python3 "$here/../../tests/formats/mail/make_tnef.py" -o "$work/winmail.dat" --subject Big --rtf-example "${args[@]}"
rm -f "$work"/part*.bin
mkdir -p "$work/ours" "$work/theirs"
"$here/../compare.sh" -n "$runs" "$build/bench/mail_bench --save $work/winmail.dat $work/ours" \
  "tnef --overwrite -C $work/theirs $work/winmail.dat"
for i in 1 2 3; do cmp "$work/ours/part$i.bin" "$work/theirs/part$i.bin"; done
peak_kib=$("$build/bench/mail_bench" --save "$work/winmail.dat" "$work/ours" | sed -n 's/.*peak memory \([0-9]*\) KiB/\1/p')
ref_kib=$( { /usr/bin/time -f '%M' tnef --overwrite -C "$work/theirs" "$work/winmail.dat" >/dev/null; } 2>&1 | tail -1)
awk -v p="$peak_kib" -v r="$ref_kib" -v a="$((mib * 1024))" 'BEGIN {
  printf "memory     peak %d KiB (tnef %d KiB), largest attachment %d KiB: %.2f times it\n", p, r, a, p / a }'
