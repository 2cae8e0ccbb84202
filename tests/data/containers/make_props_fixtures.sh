#!/usr/bin/env bash
# Writes props.doc and props.xls with LibreOffice: a text and a sheet whose
# document properties (title, subject, authors, keyword, dates) hold
# characters outside ASCII, for the property-set tests.
# usage: tests/data/containers/make_props_fixtures.sh   (needs soffice)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
meta='<office:meta>
  <dc:title>Quarterly report – Größe</dc:title>
  <dc:subject>Testing properties</dc:subject>
  <meta:initial-creator>Anna Müller</meta:initial-creator>
  <dc:creator>Björn Ek</dc:creator>
  <meta:keyword>alpha</meta:keyword>
  <meta:creation-date>2021-03-04T05:06:07</meta:creation-date>
  <dc:date>2022-08-09T10:11:12</dc:date>
 </office:meta>'
ns='xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:meta="urn:oasis:names:tc:opendocument:xmlns:meta:1.0"
 xmlns:dc="http://purl.org/dc/elements/1.1/" office:version="1.2"'
cat > "$work/props.fodt" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<office:document $ns office:mimetype="application/vnd.oasis.opendocument.text">
 $meta
 <office:body><office:text><text:p>Hello properties.</text:p></office:text></office:body>
</office:document>
XML
cat > "$work/props.fods" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<office:document $ns office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
 $meta
 <office:body><office:spreadsheet><table:table table:name="Sheet1"><table:table-row>
  <table:table-cell><text:p>Hello properties.</text:p></table:table-cell>
 </table:table-row></table:table></office:spreadsheet></office:body>
</office:document>
XML
profile="-env:UserInstallation=file://$work/profile"
soffice "$profile" --headless --convert-to doc --outdir "$work" "$work/props.fodt" >/dev/null
soffice "$profile" --headless --convert-to xls --outdir "$work" "$work/props.fods" >/dev/null
cp "$work/props.doc" "$work/props.xls" "$here/"
