#!/usr/bin/env bash
# KTVCFG over the whole file-type table: associating all 398 associable
# extensions in a fresh store, then releasing them all, each beside one
# `ktvtool reg set` on the associated store (one locked whole-hive rewrite
# of the same size).  Every run starts from a copy of its store, in both
# commands.  Prints the ratios, and fails when a KTVCFG run takes 1 s or more.
#   bench/assoc/compare.sh [BUILD_DIR] [RUNS]   (a Release build is meant)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
runs=${2:-10}
bin="$build/bin"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KTV_REGISTRY_DIR="$work/registry" XDG_CONFIG_HOME="$work/config"
unset KTV_REGISTRY_DENY_WRITE
reg="$KTV_REGISTRY_DIR"
chosen='HKCU\Software\Kestrova\KestrovaTarnview\Preferences\AssociatedFileTypes'

# The lists as the main program leaves them on a first run: every associable
# extension chosen, none associated yet.
"$bin/ktvtool" prefs save >/dev/null
cp -r "$reg" "$work/fresh"
"$bin/KTVCFG" >/dev/null
cp -r "$reg" "$work/associated"
ours=$("$bin/ktvtool" reg dump HKCR | grep -c '^@="KestrovaTarnview\.' || true)
[ "$ours" -eq 398 ] || { echo "FAIL: $ours extensions associated, not 398"; exit 1; }
"$bin/ktvtool" reg delete "$chosen" >/dev/null
cp -r "$reg" "$work/release"
"$bin/KTVCFG" >/dev/null
left=$("$bin/ktvtool" reg dump HKCR | grep -c 'KestrovaTarnview' || true)
[ "$left" -eq 0 ] || { echo "FAIL: $left keys of ours left after the release"; exit 1; }

restore() { echo "rm -rf '$reg' && cp -r '$work/$1' '$reg'"; }
reference="$(restore associated) && '$bin/ktvtool' reg set 'HKCR\\Bench' Run sz 1"

status=0
for job in associate release; do
  store=fresh
  [ "$job" = release ] && store=release
  echo "== $job 398 extensions"
  "$here/../compare.sh" -n "$runs" "$(restore $store) && '$bin/KTVCFG'" "$reference"
  # Each run alone, for the 1 s limit.
  worst=0
  for ((i = 0; i < runs; i++)); do
    rm -rf "$reg" && cp -r "$work/$store" "$reg"
    start=$(date +%s%N)
    "$bin/KTVCFG" >/dev/null
    elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
    [ "$elapsed" -gt "$worst" ] && worst=$elapsed
  done
  if [ "$worst" -lt 1000 ]; then
    echo "$job: slowest KTVCFG run $worst ms, under 1 s"
  else
    echo "$job: slowest KTVCFG run $worst ms, NOT under 1 s"
    status=1
  fi
  echo
done
exit $status
