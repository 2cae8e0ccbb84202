#!/usr/bin/env bash
# Makes the files of the RTF and HTML agreement test once (LibreOffice is
# slow), with the tools that make such files, and LibreOffice's text of each;
# run it from anywhere, then commit the results.
#   pandoc-NAME.rtf, pandoc-NAME.html   pandoc -s from sources/NAME.md
#   lo-NAME.rtf, lo-NAME.html           LibreOffice from pandoc's ODT of NAME.md
#   lo-sections.rtf                     LibreOffice from sources/sections.rtf (two sections)
#   saved-NAME.html                     pandoc's page parsed and serialised again by
#                                       html5lib, the way a browser saves its document
#   NAME.EXT.txt                        LibreOffice's text export of NAME.EXT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
profile="-env:UserInstallation=file://$work/profile"
names=(prose lists table notes blocks intl terms)
for name in "${names[@]}"; do
  src="$here/sources/$name.md"
  pandoc -s -f markdown -t rtf -o "$here/pandoc-$name.rtf" "$src"
  pandoc -s -f markdown -t html5 --metadata title="$name" -o "$here/pandoc-$name.html" "$src"
  pandoc -f markdown -t odt -o "$work/$name.odt" "$src"
done
for name in prose lists table; do
  /usr/bin/python3 - "$here/pandoc-$name.html" "$here/saved-$name.html" <<'PY'
import sys, html5lib
tree = html5lib.parse(open(sys.argv[1], encoding="utf-8").read(), treebuilder="dom")
text = html5lib.serialize(tree, tree="dom", omit_optional_tags=False, quote_attr_values="always",
                          use_trailing_solidus=False, minimize_boolean_attributes=False)
open(sys.argv[2], "w", encoding="utf-8").write(text)
PY
done
( cd "$work" && soffice --headless "$profile" --convert-to rtf --outdir "$work/rtf" ./*.odt >/dev/null 2>&1 )
( cd "$work" && soffice --headless "$profile" --convert-to "html:HTML (StarWriter)" --outdir "$work/html" ./*.odt >/dev/null 2>&1 )
cp "$here/sources/sections.rtf" "$work/sections-source.rtf"
( cd "$work" && soffice --headless "$profile" --convert-to rtf --outdir "$work/sections" ./sections-source.rtf >/dev/null 2>&1 )
cp "$work/sections/sections-source.rtf" "$here/lo-sections.rtf"
for name in "${names[@]}"; do
  cp "$work/rtf/$name.rtf" "$here/lo-$name.rtf"
  cp "$work/html/$name.html" "$here/lo-$name.html"
done
# LibreOffice's text of every file; the HTML through Writer's own HTML filter.
rm -rf "$work/txt"
mkdir -p "$work/in"
for f in "$here"/*.rtf "$here"/*.html; do cp "$f" "$work/in/$(basename "$f")"; done
( cd "$work/in" && soffice --headless "$profile" --convert-to txt:Text --outdir "$work/txt" ./*.rtf >/dev/null 2>&1 )
( cd "$work/in" && soffice --headless "$profile" --infilter="HTML (StarWriter)" --convert-to txt:Text \
    --outdir "$work/txt/html" ./*.html >/dev/null 2>&1 )
for f in "$here"/*.rtf; do cp "$work/txt/$(basename "${f%.rtf}").txt" "$f.txt"; done
for f in "$here"/*.html; do cp "$work/txt/html/$(basename "${f%.html}").txt" "$f.txt"; done
