# Sourced by the comparisons after they set $work: one more run of a
# command with its wall, user and sys seconds, and the load, since the
# machine may be shared.
# cpu LABEL COMMAND
cpu() {
  /usr/bin/time -f "  wall %e s  user %U s  sys %S s  ($1)" bash -c "$2" >/dev/null 2>"$work/time" || true
  tail -1 "$work/time"
}
load() {
  echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
}
