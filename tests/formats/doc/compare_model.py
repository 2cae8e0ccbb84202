#!/usr/bin/python3
"""Compares our reading of a DOC (`ktvtool doc dump`) with LibreOffice's
reading of the same file (its flat-ODT export): paragraph styles with their
parents and outline levels, character style parents, tables with their
column spans and vertical merges, note texts, header and footer texts,
sections with columns, and hyperlink targets.  Prints one line per
disagreement; prints nothing when they agree.
Usage: compare_model.py OUR_DUMP LIBREOFFICE_FODT"""
import re
import sys
import xml.etree.ElementTree as ET

NS = {
    "office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
    "style": "urn:oasis:names:tc:opendocument:xmlns:style:1.0",
    "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
    "table": "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
    "fo": "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0",
    "xlink": "http://www.w3.org/1999/xlink",
}


def q(prefix, name):
    return "{%s}%s" % (NS[prefix], name)


def style_name(name):
    name = name.replace("_20_", " ")
    return "normal" if name.lower() == "standard" else name.lower()


def unescape(text):
    return re.sub(r"\\x([0-9A-F]{2})", lambda m: chr(int(m.group(1), 16)), text.replace('\\"', '"')).replace("\\t", "\t")


# --- Our dump ------------------------------------------------------------------------------

class Dump:
    def __init__(self, text):
        self.paragraph_styles, self.character_styles = {}, {}
        self.stories = {}  # title -> list of paragraph texts
        self.tables = []   # main story tables: list of rows, each a list of (span, merging)
        self.sections = []
        self.hyperlinks = []
        styles_by_index, character_by_index = {}, {}
        story = None
        for line in text.splitlines():
            m = re.match(r'  paragraph style (\d+) "((?:[^"\\]|\\.)*)" parent=(-?\d+)', line)
            if m:
                styles_by_index[int(m.group(1))] = (unescape(m.group(2)), int(m.group(3)), re.search(r" OutlineLevel=(\d+)", line))
                continue
            m = re.match(r'  character style (\d+) "((?:[^"\\]|\\.)*)" parent=(-?\d+)', line)
            if m:
                character_by_index[int(m.group(1))] = (unescape(m.group(2)), int(m.group(3)))
                continue
            m = re.match(r"section (\d+) paragraphs=.* columns=(\d+)", line)
            if m:
                self.sections.append(int(m.group(2)))
                continue
            if not line.startswith(" "):
                story = line
                self.stories.setdefault(story, [])
                continue
            if re.match(r"  paragraph \d+ ", line):
                self.stories[story].append("")
            m = re.match(r'    Text "(.*)"', line)
            if m and story in self.stories and self.stories[story]:
                self.stories[story][-1] += unescape(m.group(1))
            if story == "main":
                if re.match(r"  table \d+ ", line):
                    self.tables.append([])
                elif re.match(r"    row \d+", line):
                    self.tables[-1].append([])
                elif re.match(r"      cell \d+ ", line):
                    span = re.search(r" ColumnSpan=(\d+)", line)
                    merging = re.search(r" VerticalMerging=(\d+)", line)
                    self.tables[-1][-1].append((int(span.group(1)) if span else 1,
                                                {"1": "continue", "2": "restart"}.get(merging.group(1) if merging else "0", "none")))
                m = re.match(r'  field \d+ .* code="(.*)"', line)
                if m:
                    target = re.search(r'HYPERLINK \\"([^\\]*)\\"', m.group(1))
                    if target:
                        self.hyperlinks.append(target.group(1))
        for index, (name, parent, outline) in styles_by_index.items():
            self.paragraph_styles[style_name(name)] = (
                style_name(styles_by_index[parent][0]) if parent in styles_by_index else None,
                int(outline.group(1)) if outline else 0)
        for index, (name, parent) in character_by_index.items():
            self.character_styles[style_name(name)] = style_name(character_by_index[parent][0]) if parent in character_by_index else None

    def story_texts(self, prefix):
        return [" ".join(" ".join(p.split()) for p in paragraphs if p.strip()).strip()
                for title, paragraphs in self.stories.items() if title.startswith(prefix)]


# --- LibreOffice's reading --------------------------------------------------------------------

def element_text(element):
    parts = []
    for node in element.iter():
        if node.tag == q("text", "note"):
            continue
        if node.tag in (q("text", "s"),):
            parts.append(" ")
        if node.text and node.tag != q("text", "note-citation"):
            parts.append(node.text)
        if node.tail and node is not element:
            parts.append(node.tail)
    return " ".join("".join(parts).split())


def note_bodies(root, kind):
    texts = []
    for note in root.iter(q("text", "note")):
        if note.get(q("text", "note-class")) != kind:
            continue
        body = note.find(q("text", "note-body"))
        texts.append(" ".join(element_text(p) for p in body))
    return texts


def table_rows(table):
    """Each row as (span, merging) per cell as our model keeps them."""
    rows, covered_by_rows = [], {}
    for row in table.findall(q("table", "table-row")) + [r for g in table.findall(q("table", "table-rows")) for r in g]:
        cells, column = [], 0
        for cell in row:
            if cell.tag == q("table", "table-cell"):
                span = int(cell.get(q("table", "number-columns-spanned"), "1"))
                row_span = int(cell.get(q("table", "number-rows-spanned"), "1"))
                cells.append((span, "restart" if row_span > 1 else "none"))
                if row_span > 1:
                    covered_by_rows[column] = row_span - 1
                column += span
            elif cell.tag == q("table", "covered-table-cell"):
                if covered_by_rows.get(column, 0) > 0:
                    covered_by_rows[column] -= 1
                    cells.append((1, "continue"))
                column += 1
        rows.append(cells)
    return rows


def compare(dump, fodt):
    problems = []
    root = ET.parse(fodt).getroot()
    styles = root.find(q("office", "styles"))

    for style in styles.findall(q("style", "style")):
        family = style.get(q("style", "family"))
        name = style_name(style.get(q("style", "display-name")) or style.get(q("style", "name")))
        parent = style.get(q("style", "parent-style-name"))
        parent = style_name(parent) if parent else None
        if family == "paragraph" and name in dump.paragraph_styles:
            ours_parent, ours_outline = dump.paragraph_styles[name]
            if ours_parent != parent:
                problems.append("paragraph style %s: parent %s, LibreOffice %s" % (name, ours_parent, parent))
            outline = style.get(q("style", "default-outline-level"))
            if outline and int(outline) != ours_outline:
                problems.append("paragraph style %s: outline level %d, LibreOffice %s" % (name, ours_outline, outline))
        if family == "text" and name in dump.character_styles and dump.character_styles[name] != parent:
            problems.append("character style %s: parent %s, LibreOffice %s" % (name, dump.character_styles[name], parent))

    body = root.find(q("office", "body")).find(q("office", "text"))
    theirs_tables = [table_rows(t) for t in body.iter(q("table", "table"))]
    if theirs_tables != dump.tables:
        problems.append("tables %s, LibreOffice %s" % (dump.tables, theirs_tables))

    for kind in ("footnote", "endnote"):
        ours = dump.story_texts(kind + " ")
        theirs = note_bodies(body, kind)
        if ours != theirs:
            problems.append("%ss %s, LibreOffice %s" % (kind, ours, theirs))

    master = root.find(q("office", "master-styles"))
    if master is not None and len(master):
        page = master[0]
        for tag, title in (("header", "section 0 header odd"), ("header-first", "section 0 header first"),
                           ("header-left", "section 0 header even"), ("footer", "section 0 footer odd"),
                           ("footer-first", "section 0 footer first"), ("footer-left", "section 0 footer even")):
            element = page.find(q("style", tag))
            theirs = " ".join(element_text(p) for p in element) if element is not None else None
            if element is not None and element.get(q("style", "display")) == "false":
                theirs = None
            ours = dump.story_texts(title)
            ours = ours[0] if ours else None
            if (ours or None) != (theirs or None):
                problems.append("%s %r, LibreOffice %r" % (title, ours, theirs))

    auto = root.find(q("office", "automatic-styles"))
    columns = {}
    for style in list(auto) + list(styles):
        if style.get(q("style", "family")) == "section":
            count = style.find(".//" + q("style", "columns"))
            columns[style.get(q("style", "name"))] = int(count.get(q("fo", "column-count"), "1")) if count is not None else 1
    theirs_columns = sorted(columns.get(s.get(q("text", "style-name")), 1) for s in body.iter(q("text", "section")))
    ours_columns = sorted(c for c in dump.sections if c > 1)
    if [c for c in theirs_columns if c > 1] != ours_columns:
        problems.append("sections with columns %s, LibreOffice %s" % (ours_columns, theirs_columns))

    theirs_links = [a.get(q("xlink", "href")) for a in body.iter(q("text", "a"))]
    if theirs_links != dump.hyperlinks:
        problems.append("hyperlinks %s, LibreOffice %s" % (dump.hyperlinks, theirs_links))
    return problems


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        dump = Dump(f.read())
    for problem in compare(dump, sys.argv[2]):
        print(problem)
    return 0


if __name__ == "__main__":
    sys.exit(main())
