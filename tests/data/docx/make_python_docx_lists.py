#!/usr/bin/python3
"""Writes python-docx-lists.docx: lists as python-docx makes them.

- paragraphs in the template's list styles (List Number, List Bullet and
  their "2" forms), whose numbering comes from the style, not the paragraph;
- a multi-level list added to the numbering part (decimal, lower letter,
  lower roman; bullets below) with the level on each paragraph;
- a second instance of that list restarting at 1 (a level override);
- an instance of the style's numbering that restarts (a new w:num of the
  same abstract list).

usage: make_python_docx_lists.py OUT_DIR      (needs python3-docx)
"""
import copy
import os
import sys

import docx
from docx.oxml import parse_xml
from docx.oxml.ns import nsdecls, qn

out = sys.argv[1]
document = docx.Document()
numbering = document.part.numbering_part.element

MULTI = 90
levels = [('decimal', '%1.'), ('lowerLetter', '%2)'), ('lowerRoman', '%3.'), ('bullet', '\u2022')]
abstract = '<w:abstractNum %s w:abstractNumId="%d"><w:multiLevelType w:val="multilevel"/>' % (nsdecls('w'), MULTI)
for i, (fmt, text) in enumerate(levels):
    abstract += ('<w:lvl w:ilvl="%d"><w:start w:val="1"/><w:numFmt w:val="%s"/><w:lvlText w:val="%s"/>'
                 '<w:lvlJc w:val="left"/><w:pPr><w:ind w:left="%d" w:hanging="360"/></w:pPr></w:lvl>'
                 % (i, fmt, text, 720 * (i + 1)))
abstract += '</w:abstractNum>'
first_num = numbering.find(qn('w:num'))
first_num.addprevious(parse_xml(abstract))


def add_num(num_id, abstract_id, restart=False):
    xml = '<w:num %s w:numId="%d"><w:abstractNumId w:val="%d"/>' % (nsdecls('w'), num_id, abstract_id)
    if restart:
        xml += '<w:lvlOverride w:ilvl="0"><w:startOverride w:val="1"/></w:lvlOverride>'
    numbering.append(parse_xml(xml + '</w:num>'))


add_num(90, MULTI)
add_num(91, MULTI, restart=True)
# The abstract list behind the "List Number" style's numId 5.
style_abstract = [n for n in numbering.findall(qn('w:num')) if n.get(qn('w:numId')) == '5'][0]
add_num(92, int(style_abstract.find(qn('w:abstractNumId')).get(qn('w:val'))), restart=True)


def numbered(text, num_id, level, style=None):
    paragraph = document.add_paragraph(text, style=style)
    num_pr = paragraph._p.get_or_add_pPr().get_or_add_numPr()
    num_pr.get_or_add_ilvl().val = level
    num_pr.get_or_add_numId().val = num_id
    return paragraph


document.add_heading('Lists', level=1)
for text in ('Number one', 'Number two', 'Number three'):
    document.add_paragraph(text, style='List Number')
document.add_paragraph('Plain text between lists.')
for text in ('Bullet one', 'Bullet two'):
    document.add_paragraph(text, style='List Bullet')
document.add_paragraph('Second level bullet', style='List Bullet 2')
document.add_paragraph('Second level number', style='List Number 2')
document.add_paragraph('Back to the first', style='List Bullet')
document.add_paragraph('Numbers go on', style='List Number')
document.add_paragraph('A multi-level list:')
for text, level in (('Top', 0), ('Top again', 0), ('Inner', 1), ('Inner again', 1), ('Deep', 2),
                    ('Deeper bullet', 3), ('Inner after deep', 1), ('Top last', 0)):
    numbered(text, 90, level, style='List Paragraph')
document.add_paragraph('The same list restarted:')
for text, level in (('Restarted top', 0), ('Restarted inner', 1), ('Restarted second', 0)):
    numbered(text, 91, level, style='List Paragraph')
document.add_paragraph('The style list restarted:')
for text in ('Fresh one', 'Fresh two'):
    numbered(text, 92, 0, style='List Number')
document.save(os.path.join(out, 'python-docx-lists.docx'))
