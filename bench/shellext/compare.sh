#!/usr/bin/env bash
# The context menu of one archive with a user hive of 10,000 values (and the
# 20 menu texts) beside "file --mime-type" of the same archive:
#   "ktvtool shellext menu", and the same host code in a process without Qt
#   (bench/shellext_menu), each against the reference.
# usage: bench/shellext/compare.sh [BUILD_DIR]   (a Release build is meant)
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KTV_REGISTRY_DIR="$work/registry"
export HOME="$work" XDG_CONFIG_HOME="$work/config"

tool="$build/bin/ktvtool"
"$tool" shellext register "$build/bin/KTVShellExt.so" >/dev/null
mkdir -p "$KTV_REGISTRY_DIR"
python3 - "$KTV_REGISTRY_DIR/HKCU.reg" <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    f.write("Windows Registry Editor Version 5.00\n\n")
    f.write("[HKEY_CURRENT_USER\\Software\\Kestrova\\KestrovaTarnview\\Preferences]\n")
    for i in range(10000):
        f.write('"Value%05d"="preference text number %d"\n' % (i, i))
    f.write("\n[HKEY_CURRENT_USER\\Software\\Kestrova\\KestrovaTarnview\\Translation]\n")
    for i in range(1, 21):
        f.write('"%d"="Text %d %%s"\n' % (i, i))
PY
archive="$work/data.tar.gz"
tar -czf "$archive" -C "$here" .

"$tool" shellext menu --select "$archive" | grep -q "QueryContextMenu: 6 identifiers"
"$here/../compare.sh" -n 20 "$tool shellext menu --select $archive" "file --mime-type $archive"
"$here/../compare.sh" -n 20 "$build/bench/shellext_menu $archive" "file --mime-type $archive"
