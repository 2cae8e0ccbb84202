#!/usr/bin/python3
"""Prints the FIB of a DOC file as `Name value` lines, read with olefile and
struct straight from the "WordDocument" stream (the independent side of the
FIB check).  A pair beyond the FIB's own cbRgFcLcb is absent (0 0)."""
import struct
import sys

import olefile

FIXED = [("FVersion", 2, "<H"), ("FFirstCharacterFileOffset", 24, "<i"), ("FLastCharacterFileOffset", 28, "<i"),
         ("FLastByteFileOffset", 64, "<i"), ("FFirstCHPXFormattedDiskPageNumber", 112, "<i"),
         ("FCharactersFormattedDiskPageCount", 116, "<i"), ("FFirstPAPXFormattedDiskPageNumber", 124, "<i"),
         ("FParagraphsFormattedDiskPageCount", 128, "<i"), ("FMainDocumentLength", 76, "<i"),
         ("FFootNotesLength", 80, "<i"), ("FHeadersFootersLength", 84, "<i"), ("FMacroLength", 88, "<i"),
         ("FCommentsLength", 92, "<i"), ("FEndNotesLength", 96, "<i"), ("FMainDocumentTextBoxesLength", 100, "<i"),
         ("FHeaderTextBoxesLength", 104, "<i")]

# fcClx, fcPlcfHdd, fcPlcfBteChpx, ... by their FibRgFcLcb97/2000/2002 offsets.
PAIRS = [("ComplexFileInformation", 418), ("HeadersFootersPositions", 242), ("CharacterTable", 250),
         ("ParagraphTable", 258), ("SectionTable", 202), ("ParagraphHeights", 218), ("StyleSheet", 162),
         ("FootNotesReference", 170), ("FootNotesText", 178), ("CommentsReference", 186), ("CommentsText", 194),
         ("CommentsNameTable", 450), ("CommentsFirstTable", 490), ("CommentsLimTable", 498),
         ("CommentsAuthorTable", 442), ("MainDocumentTextBoxesText", 602), ("HeaderTextBoxesText", 618),
         ("FontTable", 274), ("MainDocumentFieldTable", 282), ("FootNotesFieldTable", 298),
         ("HeadersFootersFieldTable", 290), ("CommentsFieldTable", 306), ("EndNotesFieldTable", 538),
         ("MainDocumentTextBoxesFieldTable", 610), ("HeaderTextBoxesFieldTable", 626), ("BookmarkNamesTable", 322),
         ("BookmarkStartInfo", 330), ("BookmarkEndInfo", 338), ("MainDocumentFileShapeTable", 474),
         ("EndNotesReference", 522), ("EndnotesText", 530), ("HeadersFootersFileShapeTable", 482),
         ("DrawingObjectTable", 554), ("DocumentVariables", 634), ("ListFormatInformation", 738),
         ("RangeEditPermissionsInformation", 1282), ("RangeEditPermissionsStartInfo", 1290),
         ("RangeEditPermissionsEndInfo", 1298), ("RangeEditPermissionsUsernames", 1306),
         ("ListFormatOverrideInformation", 746), ("MainTextBoxBreakTable", 754),
         ("HeadersFootersTextBoxBreakTable", 762), ("DocumentProperties", 402), ("RmdThreading", 906),
         ("DocumentFileRecords", 946)]


def flags_set(word):
    bits = word & 0x000F
    if word & 0x00F0:
        bits |= 1 << 4
    for bit in range(8, 16):
        if word >> bit & 1:
            bits |= 1 << (bit - 3)
    return bits


def main(path):
    word = olefile.OleFileIO(path).openstream("WordDocument").read()
    values = {name: struct.unpack_from(fmt, word, offset)[0] for name, offset, fmt in FIXED}
    values["FFlags"] = flags_set(struct.unpack_from("<H", word, 10)[0])
    blob_end = 154 + 8 * struct.unpack_from("<H", word, 152)[0]
    for stem, offset in PAIRS:
        fc, lcb = struct.unpack_from("<ii", word, offset) if offset + 8 <= blob_end else (0, 0)
        values["F" + stem + "Offset"], values["F" + stem + "Size"] = fc, lcb
    for name in sorted(values):
        print(name, values[name])


if __name__ == "__main__":
    main(sys.argv[1])
