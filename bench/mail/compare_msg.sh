#!/usr/bin/env bash
# An Outlook message file of about 50 MB with 100 attachments, written by
# tests/formats/mail/make_msg.py: reading it beside msgconvert (which reads
# it and writes an Internet message), and writing it as an Internet message
# beside python's email generator building the same message from the files.
#   bench/mail/compare_msg.sh [BUILD_DIR] [RUNS]   (defaults build-release, 3)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-release}
runs=${2:-3}
command -v msgconvert >/dev/null || { echo "msgconvert is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/parts"
args=()
for i in $(seq -w 1 100); do
  head -c 512000 /dev/urandom > "$work/parts/part$i.bin"
  args+=(--attach "part$i.bin=$work/parts/part$i.bin")
done
/usr/bin/python3 "$here/../../tests/formats/mail/make_msg.py" -o "$work/big.msg" --subject "Big message" \
  --body "Plain body text." --html "<html><body><p>Rich</p></body></html>" --rtf-example \
  --recipient "Ann One=ann@example.org" "${args[@]}"
ls -l "$work/big.msg" | awk '{ printf "message file %.1f MB\n", $5 / 1e6 }'
echo "reading:"
"$here/../compare.sh" -n "$runs" "$build/bench/mail_bench --read-msg $work/big.msg" \
  "msgconvert --outfile $work/theirs.eml $work/big.msg"
echo "reading and writing as EML, beside msgconvert doing the same:"
"$here/../compare.sh" -n "$runs" "$build/bench/mail_bench --eml $work/big.msg $work/ours.eml" \
  "msgconvert --outfile $work/theirs.eml $work/big.msg"
echo "writing as EML:"
"$here/../compare.sh" -n "$runs" "$build/bench/mail_bench --eml $work/big.msg $work/ours.eml" \
  "/usr/bin/python3 $here/eml_generate.py $work/parts $work/python.eml"
