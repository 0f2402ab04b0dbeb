#!/usr/bin/env bash
# A Windows program made by carousel-frames --program=windows from the built carousel.exe, with
# pictures made here from photos: made twice, the same bytes; its icon, read back with wrestool,
# is the icon make_icon makes from the new first picture; its PE checksum as objdump reads it is
# what the file sums to; and under Wine (the Wine server of scripts/test-windows.sh) it shows
# its own pictures, each painted as its JPEG decodes.
# Usage: made_exe_test.sh HOST_BUILD_DIR CAROUSEL_EXE WORK_DIR [FRAMES_BUILD_DIR]
#   HOST_BUILD_DIR: the native build with wine_window_tests;
#   FRAMES_BUILD_DIR: the native build with carousel-frames and make_icon (default HOST_BUILD_DIR).
set -uo pipefail
host=$(cd "$1" && pwd)
frames_build=$(cd "${4:-$1}" && pwd)
exe=$(realpath "$2")
work=$3
rm -rf "$work" && mkdir -p "$work/photos" "$work/viewers"
work=$(cd "$work" && pwd)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for i in $(seq 1 24); do
    convert -size 640x480 xc:"hsl($((i * 15)),60%,35%)" -fill 'rgb(240,230,200)' \
        -draw "circle $((100 + 18 * i)),240 $((160 + 18 * i)),240" "$work/photos/photo-$i.jpg"
done
"$frames_build/tools/frames/carousel-frames" "$work/photos" "$work/pictures" 2>/dev/null ||
    { echo "FAIL: no pictures from the photos"; exit 1; }
ln -s "$exe" "$work/viewers/carousel.exe"
started=$SECONDS
"$frames_build/tools/frames/carousel-frames" --program=windows --viewers="$work/viewers" \
    "$work/pictures" "$work/my-turntable.exe" || { echo "FAIL: --program=windows"; exit 1; }
echo "made $work/my-turntable.exe in $((SECONDS - started)) s"
"$frames_build/tools/frames/carousel-frames" --program=windows --viewers="$work/viewers" \
    "$work/pictures" "$work/again.exe" && cmp -s "$work/my-turntable.exe" "$work/again.exe" ||
    fail "making the same .exe twice gives other bytes"
[ "$(stat -c %s "$work/my-turntable.exe")" = "$(stat -c %s "$exe")" ] || fail "the .exe changed its size"

# The icon: the images of the group icon read back from the program are those of the .ico
# make_icon makes of picture 1 (compared as the PNG files icotool turns each image into: wrestool
# lays the .ico's header out otherwise than make_icon), and not the viewer's.
"$frames_build/packaging/make_icon" "$work/pictures/Image1.jpg" "$work/expected.ico"
icon_images() {  # icon_images PROGRAM_OR_ICO FOLDER: each image of its icon as a PNG file
    local ico=$1
    mkdir -p "$2"
    if [[ "$1" == *.exe ]]; then
        ico=$2.ico
        wrestool -x --type=14 "$1" >"$ico" || return 1
    fi
    icotool -x -o "$2" "$ico" && [ "$(ls "$2" | wc -l)" -eq 4 ]
}
icon_images "$work/my-turntable.exe" "$work/made-icon" || fail "no icon of 4 images read back"
icon_images "$work/expected.ico" "$work/expected-icon"
icon_images "$exe" "$work/viewer-icon"
for side in 256 64 32 16; do
    made=$(ls "$work/made-icon/"*_${side}x${side}x32.png)
    cmp -s "$made" "$(ls "$work/expected-icon/"*_${side}x${side}x32.png)" ||
        fail "the program's ${side}-pixel icon is not the one made of its first picture"
    cmp -s "$made" "$(ls "$work/viewer-icon/"*_${side}x${side}x32.png)" &&
        fail "the program kept the viewer's ${side}-pixel icon"
done

# The PE checksum objdump reads from the header is what the file sums to: its 16-bit words,
# the checksum field taken as zero, the carry folded in, plus the file's length. The same sum
# of the viewer gives what the linker wrote into it.
checksum_in() { x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^CheckSum[[:space:]]*//p'; }
sum_of() {
    local file=$1 pe field
    pe=$(od -An -tu4 -j 60 -N 4 "$file" | tr -d ' ')
    field=$((pe + 24 + 64))
    { head -c "$field" "$file" && printf '\0\0\0\0' && tail -c +$((field + 5)) "$file"; } |
        od -An -v -tu2 | tr -s ' ' '\n' | awk -v size="$(stat -c %s "$file")" '
            NF { sum += $1; sum = (sum % 65536) + int(sum / 65536) }
            END { sum = (sum % 65536) + int(sum / 65536); printf "%08x", sum + size }'
}
[ "$(checksum_in "$exe")" = "$(sum_of "$exe")" ] ||
    fail "the viewer's checksum $(checksum_in "$exe") is not its sum $(sum_of "$exe")"
[ "$(checksum_in "$work/my-turntable.exe")" = "$(sum_of "$work/my-turntable.exe")" ] ||
    fail "the PE checksum is $(checksum_in "$work/my-turntable.exe"), the file sums to $(sum_of "$work/my-turntable.exe")"

# Under Wine: the made program plays its own pictures (the harness matches the screen against
# the folder "pictures" beside the program).
if ! CAROUSEL_TEST_PROGRAM=$work/my-turntable.exe "$host/tests/wine/wine_window_tests" \
    --gtest_filter='WineWindowTest.PicturesRunForwardAndAreDrawnOneToOne:WineWindowTest.EveryPictureIsPaintedAsItsJpegDecodes'; then
    fail "the made .exe under Wine"
fi
[ "$failures" -eq 0 ] && rm -rf "$work" && echo "ok: the .exe made by carousel-frames"
[ "$failures" -eq 0 ]
