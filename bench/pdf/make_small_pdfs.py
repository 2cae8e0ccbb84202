#!/usr/bin/python3
"""Writes the HTML sources of small documents of the kinds people put on the
web (letters, reports with headings and tables, a form, a leaflet with a
picture, code listings), for LibreOffice to turn into PDF with its fonts
embedded.
    make_small_pdfs.py FOLDER PICTURE.png
writes FOLDER/doc01.html .. doc20.html (the picture beside them).
"""
import os
import random
import shutil
import sys

WORDS = ("the of and to in is that for it as was with be by on not he this are or his from at which but "
         "have an they you were her all she there would their we him been has when who will more no if out "
         "so said what up its about into than them can only other new some could time these two may then do "
         "first any my now such like our over man me even most made after also did many before must through "
         "years where much your way well down should because each just those people how too little state good "
         "very make world still own see men work long get here between both life being under never day same "
         "another know while last might us great old year off come since against go came right used take three").split()
FONTS = ("Liberation Serif", "Liberation Sans", "DejaVu Sans", "DejaVu Serif", "Liberation Mono")


def sentence(rng):
    words = [rng.choice(WORDS) for _ in range(rng.randint(6, 18))]
    return " ".join(words).capitalize() + "."


def paragraph(rng):
    return "<p>" + " ".join(sentence(rng) for _ in range(rng.randint(3, 8))) + "</p>"


def table(rng):
    cols = rng.randint(3, 6)
    head = "".join("<th>%s</th>" % rng.choice(WORDS).title() for _ in range(cols))
    rows = "".join("<tr>" + "".join("<td>%d.%02d</td>" % (rng.randint(0, 9999), rng.randint(0, 99))
                                    for _ in range(cols)) + "</tr>" for _ in range(rng.randint(5, 25)))
    return '<table border="1" cellpadding="3"><tr>%s</tr>%s</table>' % (head, rows)


def listing(rng):
    lines = ["int %s_%d(int x) {" % (rng.choice(WORDS), i) for i in range(rng.randint(10, 40))]
    return "<pre>" + "\n".join(l + "  return x * %d; }" % rng.randint(2, 99) for l in lines) + "</pre>"


def document(index, rng):
    font = FONTS[index % len(FONTS)]
    parts = ["<h1>%s</h1>" % " ".join(rng.choice(WORDS) for _ in range(4)).title()]
    kind = index % 5
    pages = 1 + (index * 7) % 9
    for section in range(pages * 2):
        if kind != 0:
            parts.append("<h2>%d. %s</h2>" % (section + 1, rng.choice(WORDS).title()))
        parts.append(paragraph(rng))
        if kind == 1 and section % 2 == 0:
            parts.append(table(rng))
        if kind == 2 and section == 0:
            parts.append('<p><img src="picture.png" width="480" height="320"></p>')
        if kind == 3:
            parts.append(listing(rng))
        if kind == 4:
            parts.append("<ul>" + "".join("<li>%s</li>" % sentence(rng) for _ in range(6)) + "</ul>")
    return ('<html><head><meta charset="utf-8"><style>body { font-family: "%s"; font-size: %dpt; }</style>'
            "</head><body>%s</body></html>" % (font, 10 + index % 3, "\n".join(parts)))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    folder, picture = sys.argv[1:]
    os.makedirs(folder, exist_ok=True)
    shutil.copy(picture, os.path.join(folder, "picture.png"))
    for i in range(1, 21):
        with open(os.path.join(folder, "doc%02d.html" % i), "w", encoding="utf-8") as out:
            out.write(document(i, random.Random(i)))


if __name__ == "__main__":
    main()
