# Sourced first by the comparisons, with their own arguments
# "[BUILD_DIR] [RUNS]" (default ../../build, 3 runs): sets $here, $build,
# $runs, $tool and a $work folder removed at exit.  Since the machine may be
# shared, a comparison ends with one more run of each command under
# /usr/bin/time and the load.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
runs=${2:-3}
tool=$build/bench/sheet_tool
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# usage LABEL COMMAND: one more run, with its wall, user and sys seconds
# and its peak memory.
usage() {
  /usr/bin/time -f "  wall %e s  user %U s  sys %S s  peak %M KB  ($1)" bash -c "$2" >/dev/null 2>"$work/time" || true
  tail -1 "$work/time"
}
load() {
  echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
}

# Set by a comparison that misses its target.
missed=0
