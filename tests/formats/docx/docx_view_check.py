"""Checks what python-docx reads from a DOCX file against a view of another
document (tests/data/rtf/sample-docx.json): the same paragraph texts, and
every value the view states (alignment, indents, tab stops, bold, italic,
size, font, colour of each character, header and footer texts).  Values the
view leaves open (null) may be anything.  Prints one line per difference."""
import json
import sys

import docx


def name(value):
    return None if value is None else getattr(value, "name", str(value).split(" ")[0])


def twips(length):
    return None if length is None else int(length.twips)


def characters(paragraph):
    out = []
    for run in paragraph.runs:
        font = run.font
        attributes = {
            "bold": run.bold,
            "italic": run.italic,
            "halfPoints": None if font.size is None else int(font.size.pt * 2),
            "font": font.name,
            "color": None if font.color.rgb is None else str(font.color.rgb),
        }
        out.extend([attributes] * len(run.text))
    return out


def main(path, expected_path):
    document = docx.Document(path)
    expected = json.load(open(expected_path, encoding="utf-8"))
    problems = []
    ours = document.paragraphs
    if [p.text for p in ours] != [p["text"] for p in expected["paragraphs"]]:
        problems.append("texts %r != %r" % ([p.text for p in ours], [p["text"] for p in expected["paragraphs"]]))
    for paragraph, want in zip(ours, expected["paragraphs"]):
        f = paragraph.paragraph_format
        got = {"alignment": name(paragraph.alignment), "leftIndent": twips(f.left_indent),
               "firstLineIndent": twips(f.first_line_indent)}
        for key, value in got.items():
            if want[key] is not None and want[key] != value:
                problems.append("%r: %s %r != %r" % (want["text"], key, value, want[key]))
        tabs = [{"position": twips(t.position), "alignment": name(t.alignment), "leader": name(t.leader)}
                for t in f.tab_stops]
        if want["tabs"] and tabs != want["tabs"]:
            problems.append("%r: tabs %r != %r" % (want["text"], tabs, want["tabs"]))
        chars = characters(paragraph)
        offset = 0
        for run in want["runs"]:
            for i in range(offset, offset + len(run["text"])):
                for key in ("bold", "italic", "halfPoints", "font", "color"):
                    if run[key] is not None and (i >= len(chars) or chars[i][key] != run[key]):
                        problems.append("%r: %s of %r is %r, not %r" % (
                            want["text"], key, run["text"], chars[i][key] if i < len(chars) else None, run[key]))
                        break
            offset += len(run["text"])
    section = document.sections[0]
    for kind in ("header", "footer"):
        texts = [p.text for p in getattr(section, kind).paragraphs]
        if texts != expected[kind]:
            problems.append("%s %r != %r" % (kind, texts, expected[kind]))
    print("\n".join(sorted(set(problems))))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
