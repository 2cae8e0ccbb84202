#!/bin/sh
# Remakes libreoffice.doc: a small pandoc document saved as DOC by LibreOffice
# (a compound file without an encrypted package, for the reader's
# "not a valid value" check).
set -e
dir=$(mktemp -d)
printf '# Heading\n\nSome **bold** text.\n' > "$dir/a.md"
pandoc -o "$dir/a.docx" "$dir/a.md"
soffice --headless --convert-to doc --outdir "$dir" "$dir/a.docx" >/dev/null
cp "$dir/a.doc" "$(dirname "$0")/libreoffice.doc"
rm -rf "$dir"
