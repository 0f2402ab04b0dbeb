#!/usr/bin/env bash
# A build for another target made from a user's own source: runs scripts/web.sh or
# scripts/windows.sh with CAROUSEL_FRAMES_FROM set to 24 photos made here, or scripts/debian.sh
# with it set to a 3-D model (Debian's textured spider from assimp-testmodels); each script
# builds the native carousel-frames itself. Then checks that the carousel.exe or the program
# inside the .deb carries the 24 pictures carousel-frames made, and not the built-in ones; the
# web program carries no pictures, so the page's folder must hold the 24 made, beside it.
# Usage: frames_from_cross_test.sh web|windows|debian WORK_DIR   (run from the clone's root)
set -uo pipefail
target=$1
work=$(mkdir -p "$2" && cd "$2" && pwd)
. scripts/packages.sh
install_packages "${FRAMES_PACKAGES[@]}" "${FRAMES_TEST_PACKAGES[@]}"  # ImageMagick, the models
rm -rf "$work/photos" && mkdir -p "$work/photos"
for i in $(seq 1 24); do
    convert -size 640x480 xc:'rgb(70,90,120)' -fill 'rgb(240,220,30)' \
        -draw "circle $((200 + 10 * i)),240 $((260 + 10 * i)),240" "$work/photos/photo-$i.jpg"
done

case $target in
web)
    CAROUSEL_FRAMES_FROM=$work/photos CAROUSEL_WEB_BUILD_DIR=$work/build bash scripts/web.sh ||
        { echo "FAIL: the web build from photos"; exit 1; }
    built=$work/build/page/carousel.wasm
    ;;
windows)
    CAROUSEL_FRAMES_FROM=$work/photos CAROUSEL_WINDOWS_BUILD=$work/build CAROUSEL_DIST_DIR=$work/dist \
        bash scripts/windows.sh || { echo "FAIL: the Windows build from photos"; exit 1; }
    built=$work/build/app/carousel.exe
    ;;
debian)
    CAROUSEL_FRAMES_FROM=/usr/share/assimp/models/OBJ/spider.obj CAROUSEL_DEB_BUILD=$work/build \
        CAROUSEL_DIST_DIR=$work/dist bash scripts/debian.sh || { echo "FAIL: the .deb from a model"; exit 1; }
    dpkg-deb -x "$work"/dist/carousel_*_amd64.deb "$work/unpacked" ||
        { echo "FAIL: the .deb from a model does not unpack"; exit 1; }
    built=$work/unpacked/usr/bin/carousel
    ;;
*) echo "usage: frames_from_cross_test.sh web|windows|debian WORK_DIR"; exit 2 ;;
esac

# Whether FILE carries PICTURE: a run of 40 bytes from within it, none of them zero (the page
# leaves out runs of zero bytes), found in FILE.
built_hex=$work/built.hex
od -An -v -tx1 "$built" | tr -d ' \n' >"$built_hex"
carries() {
    local picture=$1 offset slice
    for offset in 2000 4000 6000 8000 10000 12000; do
        od -An -v -tx1 -j "$offset" -N 40 "$picture" | grep -qw 00 && continue
        slice=$(od -An -v -tx1 -j "$offset" -N 40 "$picture" | tr -d ' \n')
        grep -qF "$slice" "$built_hex" && return 0
    done
    return 1
}
failures=0
if [ "$target" = web ]; then
    # The element plays the picture files beside the page (page/Image1.jpg ... Image24.jpg).
    for i in $(seq 1 24); do
        cmp -s "$work/build/frames-from/Image$i.jpg" "$work/build/page/Image$i.jpg" ||
            { echo "FAIL: the page's Image$i.jpg is not picture $i made"; failures=$((failures + 1)); }
    done
else
    for i in $(seq 1 24); do
        carries "$work/build/frames-from/Image$i.jpg" || { echo "FAIL: $built lacks picture $i"; failures=$((failures + 1)); }
    done
fi
carries app/frames/Image2.jpg && { echo "FAIL: $built carries the built-in pictures"; failures=$((failures + 1)); }
[ "$failures" -eq 0 ] && rm -rf "$work" && echo "ok: the $target build carries the pictures made from its source"
[ "$failures" -eq 0 ]
