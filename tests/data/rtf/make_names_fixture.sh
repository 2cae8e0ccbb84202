#!/usr/bin/env bash
# Makes names.rtf, LibreOffice's RTF of a DOCX (written by python-docx) whose
# paragraph style, character style and font are named with braces and a
# backslash, and names.json, LibreOffice's reading of that RTF (through its
# DOCX export, read by python-docx): the style of the first paragraph, the
# character style and the font of its runs.
# Needs soffice (libreoffice-writer) and python3-docx under /usr/bin/python3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work"  # a private LibreOffice profile
/usr/bin/python3 - "$work/names.docx" <<'PY'
import sys, docx
from docx.enum.style import WD_STYLE_TYPE
d = docx.Document()
paragraph = d.add_paragraph(style=d.styles.add_style('A}{\\b x', WD_STYLE_TYPE.PARAGRAPH))
paragraph.add_run('styled', style=d.styles.add_style('C}{\\b x', WD_STYLE_TYPE.CHARACTER))
paragraph.add_run(' font').font.name = 'F}{\\b x'
d.save(sys.argv[1])
PY
soffice --headless --convert-to rtf --outdir "$work" "$work/names.docx" >/dev/null 2>&1
cp "$work/names.rtf" "$here/names.rtf"
mkdir "$work/back"
soffice --headless --convert-to docx --outdir "$work/back" "$here/names.rtf" >/dev/null 2>&1
/usr/bin/python3 - "$work/back/names.docx" "$here/names.json" <<'PY'
import json, sys, docx
paragraph = docx.Document(sys.argv[1]).paragraphs[0]
runs = paragraph.runs
json.dump({"paragraph_style": paragraph.style.name,
           "character_style": runs[0].style.name,
           "font": runs[1].font.name},
          open(sys.argv[2], "w"), indent=1)
PY
