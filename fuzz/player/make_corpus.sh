#!/usr/bin/env bash
# Makes the seed clips of corpus/ (each a few kilobytes) with ffmpeg.
set -euo pipefail
out="$(dirname "$0")/corpus"
mkdir -p "$out"
video="-f lavfi -i testsrc=duration=0.2:size=32x24:rate=10"
audio="-f lavfi -i sine=duration=0.2:sample_rate=8000"
ff() { ffmpeg -nostdin -loglevel error -y "$@"; }
ff $video $audio -shortest -pix_fmt yuv420p -c:v libx264 -c:a aac "$out/clip.mp4"
ff $video $audio -shortest -c:v libvpx -c:a libvorbis "$out/clip.webm"
ff $video $audio -shortest -c:v mpeg4 -c:a pcm_s16le "$out/clip.avi"
ff $video $audio -shortest -c:v mjpeg -c:a flac "$out/clip.mkv"
ff $audio -c:a libvorbis "$out/tone.ogg"
ff $audio "$out/tone.wav"
ff $audio -c:a libmp3lame "$out/tone.mp3"
ff $audio -c:a flac "$out/tone.flac"
