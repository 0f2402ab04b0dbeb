#!/usr/bin/env bash
# Makes the program the window tests run a second time on: 24 photos of a disc passing over
# backgrounds of 24 hues (ImageMagick), made into pictures by carousel-frames, and those into a
# Linux program with --program=linux from the viewer the build made.
# Usage: make_program.sh CAROUSEL_FRAMES CAROUSEL WORK_DIR
# Leaves WORK_DIR/pictures (Image1.jpg ... Image24.jpg) and WORK_DIR/my-turntable.
set -euo pipefail
frames=$1
viewer=$2
work=$3
rm -rf "$work" && mkdir -p "$work/photos" "$work/viewers"
for i in $(seq 1 24); do
    convert -size 640x480 xc:"hsl($((i * 15)),60%,35%)" -fill 'rgb(240,230,200)' \
        -draw "circle $((100 + 18 * i)),240 $((160 + 18 * i)),240" "$work/photos/photo-$i.jpg"
done
"$frames" "$work/photos" "$work/pictures" 2>/dev/null
ln -s "$viewer" "$work/viewers/carousel"
"$frames" --program=linux --viewers="$work/viewers" "$work/pictures" "$work/my-turntable"
# The program carries these pictures, not the build's: picture 5's bytes are in it.
grep -qF "$(head -c 3000 "$work/pictures/Image5.jpg" | tail -c 64 | od -An -v -tx1 | tr -d ' \n')" \
    <(od -An -v -tx1 "$work/my-turntable" | tr -d ' \n') ||
    { echo "FAIL: the made program lacks picture 5 made"; exit 1; }
echo "made $work/my-turntable"
