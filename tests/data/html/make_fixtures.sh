#!/usr/bin/env bash
# Makes the HTML fixtures of the tokenizer and CSS tests once (LibreOffice is
# slow); run it from anywhere, then commit the results.
#   lo_page.html      soffice --headless --convert-to html page.fodt
#   pandoc_page.html  pandoc -s page.md
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/page.fodt" "$work/"
soffice --headless -env:UserInstallation=file://"$work"/profile --convert-to html --outdir "$work" "$work/page.fodt" >/dev/null
cp "$work/page.html" "$here/lo_page.html"
pandoc -s -f markdown -t html5 -o "$here/pandoc_page.html" "$here/page.md"
