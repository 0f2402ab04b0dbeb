#!/usr/bin/env bash
# Prints the time and peak memory to make the 24 pictures from 72 large photos (4032 x 3024
# JPEGs, as a phone takes them, one every 5 degrees), beside vipsthumbnail and ImageMagick's
# mogrify fitting the same 72 photos to 1024 x 768, in the same run, on this machine's cores.
# The photos are made once and kept in BUILD_DIR/bench/frames/photos.
#   bash bench/frames/photo_bench.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
measure=$build/bench/frames/frames_bench_measure
tool=$build/tools/frames/carousel-frames
photos=$build/bench/frames/photos
work=$build/bench/frames/work

if [ ! -e "$photos/IMG_0072.jpg" ]; then
    echo "making 72 photos of 4032 x 3024 (once)"
    rm -rf "$photos.partial" && mkdir -p "$photos.partial"
    for i in $(seq 1 72); do
        # Smooth random texture (as detail in a photo), a different one each photo.
        vips gaussnoise "$photos.partial/n.v" 504 378 --sigma 45 --mean 120 --seed "$i"
        vips resize "$photos.partial/n.v" "$photos.partial/r.v" 8
        vips bandjoin "$photos.partial/r.v $photos.partial/r.v $photos.partial/r.v" "$photos.partial/c.v"
        vips copy "$photos.partial/c.v" "$photos.partial/$(printf 'IMG_%04d.jpg' "$i")[Q=90]" \
            --interpretation srgb
    done
    rm -f "$photos.partial"/*.v
    mv "$photos.partial" "$photos"
fi
echo "72 photos, $(du -sm "$photos" | cut -f1) MB, $(nproc) cores"

rm -rf "$work" && mkdir -p "$work/vips" "$work/magick"
"$measure" "carousel-frames: 24 stereo pictures (48 photos)" \
    "$tool" --turn=ccw "$photos" "$work/pictures"
"$measure" "carousel-frames: 24 flat pictures (24 photos)" \
    "$tool" --dense-from=100 "$photos" "$work/flat"
"$measure" "vipsthumbnail: 72 photos to 1024 x 768" \
    vipsthumbnail --size 1024x768 -o "$work/vips/%s.jpg[Q=90]" "$photos"/*.jpg
"$measure" "ImageMagick mogrify: 72 photos to 1024 x 768" \
    mogrify -path "$work/magick" -resize 1024x768 -quality 90 "$photos"/*.jpg
rm -rf "$work"
