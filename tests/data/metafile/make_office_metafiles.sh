#!/bin/sh
# Makes office.wmf and office.emf from office.svg, and office-text.wmf and
# office-text.emf from office-text.svg, with LibreOffice (run once; the
# results are committed). office: a red square on the left, a blue ellipse on
# the right, nothing else; office-text: the word "Tarn" in black.
set -e
cd "$(dirname "$0")"
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
for kind in wmf emf; do
  soffice -env:UserInstallation=file://"$profile" --headless --convert-to "$kind" office.svg office-text.svg --outdir .
done
