"""Lists what python-docx reads from a DOCX file, one fact per line:
paragraphs with their style, runs with bold, italic and size, tables with
their shape and merged cells, sections, headers, footers and pictures."""
import sys

import docx


def flag(value):
    return "-" if value is None else ("1" if value else "0")


def main(path):
    document = docx.Document(path)
    out = []
    for paragraph in document.paragraphs:
        out.append("paragraph %s|%s" % (paragraph.style.name, paragraph.text))
        for run in paragraph.runs:
            size = run.font.size.pt if run.font.size is not None else "-"
            out.append("run %s %s %s|%s" % (flag(run.bold), flag(run.italic), size, run.text))
    for t, table in enumerate(document.tables):
        out.append("table %d rows=%d columns=%d" % (t, len(table.rows), len(table.columns)))
        cells = {}
        for r, row in enumerate(table.rows):
            for c in range(len(table.columns)):
                cell = table.cell(r, c)
                out.append("cell %d %d|%s" % (r, c, cell.text))
                cells[(r, c)] = cell
        keys = sorted(cells)
        for i, a in enumerate(keys):
            for b in keys[i + 1:]:
                if cells[a]._tc is cells[b]._tc:
                    out.append("merged %d %d %d %d" % (a + b))
    for s, section in enumerate(document.sections):
        out.append("section %d %d %d" % (s, section.page_width.twips, section.page_height.twips))
        if not section.header.is_linked_to_previous:
            out.append("header %d|%s" % (s, "/".join(p.text for p in section.header.paragraphs)))
        if not section.footer.is_linked_to_previous:
            out.append("footer %d|%s" % (s, "/".join(p.text for p in section.footer.paragraphs)))
    for shape in document.inline_shapes:
        out.append("picture %d %d" % (shape.width, shape.height))
    print("\n".join(out))


if __name__ == "__main__":
    main(sys.argv[1])
