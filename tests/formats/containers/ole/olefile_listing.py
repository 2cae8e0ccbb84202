# Lists a compound file with olefile: one line per entry, "path size md5"
# for streams and "path storage" for storages, sorted.
import hashlib
import sys

import olefile

ole = olefile.OleFileIO(sys.argv[1])
lines = []
for entry in ole.listdir(streams=True, storages=True):
    path = "/".join(entry)
    if ole.get_type(entry) == olefile.STGTY_STREAM:
        data = ole.openstream(entry).read()
        lines.append("%s %d %s" % (path, len(data), hashlib.md5(data).hexdigest()))
    else:
        lines.append("%s storage" % path)
if len(sys.argv) > 2:
    meta = ole.get_metadata()
    lines.append("title=%s author=%s" % (meta.title.decode("cp1252"), meta.author.decode("cp1252")))
print("\n".join(sorted(lines)))
