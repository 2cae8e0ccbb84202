#!/usr/bin/env bash
# The whole hex dump of a random file (200 MB) through `ktvtool text dump
# --mode hex` beside `xxd -u -g1`, in interleaved pairs (bench/paired.sh,
# limit 0.7), then checks that the hex cells agree byte for byte.
#   bench/text/row_hex_dump.sh [BUILD_DIR] [RUNS] [MB]
. "$(dirname "$0")/../paired.sh" 5 "$@"
mb=${3:-200}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file="$work/random.bin"
head -c "$((mb * 1048576))" /dev/urandom > "$file"

status=0
echo "== hex dump ${mb} MB"
"$here/../paired.sh" "$runs" 0.7 "$tool text dump $file --mode hex" "xxd -u -g1 $file" || status=1
# xxd's columns 11-57 are the cells (the same offsets and widths below 4 GB).
if cmp -s <("$tool" text dump "$file" --mode hex | cut -c11-57) <(xxd -u -g1 "$file" | cut -c11-57); then
  echo "hex cells: identical to xxd -u -g1"
else
  echo "hex cells: DIFFER from xxd -u -g1"
  status=1
fi
exit $status
