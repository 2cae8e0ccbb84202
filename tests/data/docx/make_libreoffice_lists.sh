#!/bin/sh
# Remakes lists-tables.docx and lists-tables.libreoffice.txt: an HTML page
# with a nested numbered list, a bulleted list and a bordered table with a
# column span and a row span, converted to DOCX by LibreOffice, and
# LibreOffice's own text export of that DOCX.
set -e
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
profile="-env:UserInstallation=file://$dir/profile"
cat > "$dir/lists-tables.html" <<'HTML'
<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Lists and tables</title></head>
<body>
<p>Numbered list:</p>
<ol>
<li>First item</li>
<li>Second item
<ol>
<li>Nested one</li>
<li>Nested two</li>
</ol>
</li>
<li>Third item</li>
</ol>
<p>Bulleted list:</p>
<ul>
<li>Apple</li>
<li>Banana</li>
</ul>
<table border="1" cellspacing="0" cellpadding="4">
<tr><td colspan="2">Wide header</td><td>C1</td></tr>
<tr><td rowspan="2">Tall</td><td>B2</td><td>C2</td></tr>
<tr><td>B3</td><td>C3</td></tr>
</table>
<p>After the table.</p>
</body></html>
HTML
soffice "$profile" --headless --convert-to 'docx:MS Word 2007 XML' --outdir "$dir" "$dir/lists-tables.html" >/dev/null
mkdir "$dir/txt"
soffice "$profile" --headless --convert-to txt:Text --outdir "$dir/txt" "$dir/lists-tables.docx" >/dev/null
cp "$dir/lists-tables.docx" "$here/lists-tables.docx"
cp "$dir/txt/lists-tables.txt" "$here/lists-tables.libreoffice.txt"
rm -rf "$dir"
