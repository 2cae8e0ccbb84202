#!/usr/bin/env bash
# Converts every DOC, DOT, DOCX, DOTX and DOCM file of a folder to plain text
# with `ktvtool doc convert IN OUT.txt` and sorts the results:
#   converted  exit 0, a text that is not the file's own container bytes
#   BYTES      exit 0, but the text starts as a compound file or a ZIP package
#   refused    a non-zero exit with the reader's message
#   HUNG       no result within the time limit (10 s by default)
# Prints one line per file that is not plainly converted, then the counts;
# exits 1 when a file came out as its bytes or hung.
# usage: scripts/check_doc_conversions.sh FOLDER [KTVTOOL]   (env LIMIT=seconds)
set -uo pipefail
folder=${1:?usage: check_doc_conversions.sh FOLDER [KTVTOOL]}
tool=${2:-$(dirname "$0")/../build-asan/bin/ktvtool}
limit=${LIMIT:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
converted=0 bytes=0 refused=0 hung=0
shopt -s nullglob nocaseglob
for file in "$folder"/*.doc "$folder"/*.dot "$folder"/*.docx "$folder"/*.dotx "$folder"/*.docm; do
  out="$work/out.txt"
  rm -f "$out"
  message=$(timeout "$limit" "$tool" doc convert "$file" "$out" 2>&1)
  rc=$?
  name=$(basename "$file")
  if [ $rc -eq 124 ]; then
    hung=$((hung + 1)); echo "HUNG     $name"
  elif [ $rc -ne 0 ]; then
    refused=$((refused + 1)); echo "refused  $name: $(printf '%s' "$message" | tail -n 1)"
  elif [ "$(head -c 4 "$out" | xxd -p)" = "d0cf11e0" ] || [ "$(head -c 2 "$out")" = "PK" ]; then
    bytes=$((bytes + 1)); echo "BYTES    $name"
  else
    converted=$((converted + 1))
  fi
done
echo "converted $converted, refused $refused, container bytes $bytes, hung $hung"
[ $bytes -eq 0 ] && [ $hung -eq 0 ]
