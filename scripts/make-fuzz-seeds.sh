#!/usr/bin/env bash
# Writes the seeds of media_fuzz and kvld_parser_fuzz (tests/Fuzz/seeds) again: small real
# files made the way the media tests make theirs (ffmpeg's test pattern, libheif's encoder), and
# KVLD packets made by the protocol's own builders.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

media=tests/Fuzz/seeds/media_fuzz
mkdir -p "$media"
ffmpeg=(ffmpeg -nostdin -hide_banner -loglevel error -y)
"${ffmpeg[@]}" -f lavfi -i testsrc2=size=16x16 -frames:v 1 "$media/still.png"
"${ffmpeg[@]}" -f lavfi -i testsrc2=size=16x16 -frames:v 1 "$media/still.jpg"
"${ffmpeg[@]}" -f lavfi -i testsrc2=size=16x16:rate=10:duration=0.3 -c:v libx264 -g 1000 -pix_fmt yuv420p \
  "$media/clip.mp4"
"${ffmpeg[@]}" -f lavfi -i testsrc2=size=16x16:rate=10:duration=0.3 -c:v mjpeg "$media/clip.mov"
heif-enc -q 60 "$media/still.png" -o "$media/still.heic" >/dev/null

kvld=tests/Fuzz/seeds/kvld_parser_fuzz
mkdir -p "$kvld"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -Isrc tests/Fuzz/KVLDSeedWriter.cpp src/Core/Transport/AOA/AOAKVLDProtocol.cpp -o "$work/writer"
(cd "$kvld" && "$work/writer")
