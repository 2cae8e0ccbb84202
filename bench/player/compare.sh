#!/usr/bin/env bash
# Times player_decode_job beside ffmpeg on a 10-second 1080p H.264 clip with
# sound, and checks the ratio: under 1.2 against "ffmpeg -i clip -f null -".
# Both decode every frame and the sound; the player converts a frame to the
# pixel format it paints only when it paints it, so the job converts none.
#   bench/player/compare.sh BUILD_DIR [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: $0 BUILD_DIR [RUNS]}
runs=${2:-5}
tool="$build/bench/player_decode_job"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=duration=10:size=1920x1080:rate=25 \
  -f lavfi -i sine=duration=10 -shortest -c:v libx264 -preset veryfast -pix_fmt yuv420p \
  -c:a aac "$work/clip.mp4"

out=$("$here/../compare.sh" -n "$runs" "$tool $work/clip.mp4" "ffmpeg -nostdin -i $work/clip.mp4 -f null -")
echo "$out"
ratio=$(echo "$out" | awk '/^ratio/ { print $2 }')
echo
if awk -v r="$ratio" 'BEGIN { exit !(r < 1.2) }'; then
  echo "decode: ratio $ratio under 1.2"
else
  echo "decode: ratio $ratio NOT under 1.2"
  exit 1
fi
