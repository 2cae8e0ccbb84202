# Prints olefile's metadata of a compound file as "Name<TAB>type<TAB>value"
# lines: title, author and the creation and last-save dates.
import sys

import olefile

meta = olefile.OleFileIO(sys.argv[1]).get_metadata()
codepage = (meta.codepage or 1252) & 0xFFFF
encoding = "utf-16-le" if codepage == 1200 else "cp%d" % codepage
for name, value in (("Title", meta.title), ("Author", meta.author)):
    if value is not None:
        print("%s\ttext\t%s" % (name, value.decode(encoding)))
for name, value in (("CreateTime", meta.create_time), ("LastSaveTime", meta.last_saved_time)):
    if value is not None:
        print("%s\tdate\t%s" % (name, value.replace(microsecond=0)))
