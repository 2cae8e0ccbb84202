#!/usr/bin/env bash
# Makes the fixtures of the HTML writer's LibreOffice check: latin.html is
# ktvtool's page of tests/data/doc/latin.doc, latin.html.fodt LibreOffice's
# reading of it (the HTML import filter).  Run after a change of the writer's
# output: bash make_fixtures.sh BUILD_DIR (needs libreoffice-writer-nogui).
set -euo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bin/ktvtool" doc convert "$here/../../doc/latin.doc" "$here/latin.html"
soffice -env:UserInstallation="file://$work/profile" --headless --infilter="HTML (StarWriter)" \
  --convert-to fodt --outdir "$work" "$here/latin.html" >/dev/null
cp "$work/latin.fodt" "$here/latin.html.fodt"
