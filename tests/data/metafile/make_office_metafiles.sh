#!/bin/sh
# Makes office.wmf and office.emf from office.svg with LibreOffice (run once;
# the results are committed). A 100 x 50 mm page: a red square on the left,
# a blue ellipse on the right, nothing else.
set -e
cd "$(dirname "$0")"
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
for kind in wmf emf; do
  soffice -env:UserInstallation=file://"$profile" --headless --convert-to "$kind" office.svg --outdir .
done
