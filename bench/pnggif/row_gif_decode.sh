#!/usr/bin/env bash
# A large animated GIF (4000 x 3000, 6 frames of 256 colours) decoded into a
# bitmap, whole processes in interleaved pairs (bench/paired.sh, CPU and wall
# limit 1.0, our peak memory at most 1.2 x the bitmap + 40 MB):
#   ktvtool image info big.gif     beside giftopnm big.gif > /dev/null
# (both decode the first frame), then checks that `ktvtool image convert`
# gives giftopnm's pixels.
#   bench/pnggif/row_gif_decode.sh [BUILD_DIR] [RUNS]
. "$(dirname "$0")/../paired.sh" 9 "$@"
command -v giftopnm >/dev/null || { echo "giftopnm is not installed (netpbm)"; exit 2; }
work=${KTV_BENCH_WORK:-/tmp/ktv_bench_pnggif}
mkdir -p "$work"
w=4000 h=3000
# Named by its size, and checked: a file left by a run of other sizes is not timed.
gif="$work/animated-${w}x${h}.gif"
if [ ! -f "$gif" ]; then
  frames=()
  for i in 1 2 3 4 5 6; do
    convert -size ${w}x${h} -seed $i plasma:fractal -depth 8 "$work/frame$i.ppm"
    frames+=("$work/frame$i.ppm")
  done
  convert -delay 20 "${frames[@]}" +dither -colors 256 "gif:$gif.part" && mv "$gif.part" "$gif"
  rm -f "${frames[@]}"
fi
frames=$(identify -format '%wx%h %[colors]\n' "$gif" | sort | uniq -c | awk '{ printf "%s frames %s of %s colours\n", $1, $2, $3 }')
if [ "$frames" != "6 frames ${w}x${h} of 256 colours" ]; then
  echo "FAIL: $gif holds $frames, not 6 frames ${w}x${h} of 256 colours"
  exit 1
fi
peak=$((w * h * 3 * 12 / 10 / 1024 + 40960))

status=0
echo "== GIF ${w} x ${h}, 6 frames, first frame"
"$here/../paired.sh" "$runs" 1.0 "$tool image info $gif" "giftopnm $gif > /dev/null" "$peak" || status=1
"$tool" image convert "$gif" "$work/ours.ppm" >/dev/null
if cmp -s <(convert "$work/ours.ppm" -depth 8 rgb:-) <(giftopnm "$gif" 2>/dev/null | convert - -depth 8 rgb:-); then
  echo "gif: same pixels as giftopnm"
else
  echo "gif: pixels DIFFER from giftopnm"
  status=1
fi
rm -f "$work/ours.ppm"
exit $status
