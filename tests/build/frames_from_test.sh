#!/usr/bin/env bash
# Builds the program with CAROUSEL_FRAMES_FROM set to a 3-D model (Debian's textured spider, an
# OBJ with its MTL and texture, from assimp-testmodels) and runs the built program's window
# tests: the same tests pass as with the built-in pictures, matching the screen against the
# pictures carousel-frames made. Then a bad source (a folder of 3 photos) stops the configure
# with carousel-frames' one line. The cross builds from photos are checked by
# frames_from_cross_test.sh.
# Usage: frames_from_test.sh SOURCE_DIR WORK_DIR [CMAKE_PREFIX_PATH]
set -uo pipefail
source_dir=$1
work=$2
prefix=${3:-}
rm -rf "$work" && mkdir -p "$work"
model=/usr/share/assimp/models/OBJ/spider.obj
[ -r "$model" ] || { echo "FAIL: $model missing (package assimp-testmodels)"; exit 1; }

build=$work/build
if ! cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCAROUSEL_WERROR=ON \
    ${prefix:+-DCMAKE_PREFIX_PATH="$prefix"} -DCAROUSEL_FRAMES_FROM="$model" \
    -DCAROUSEL_FRAMES_TOOL=OFF >"$work/configure.log" 2>&1; then
    echo "FAIL: configure:"; tail -n 20 "$work/configure.log"; exit 1
fi
grep -q "Pictures: $build/frames-from" "$work/configure.log" ||
    { echo "FAIL: the build does not take the pictures made from the model"; exit 1; }
cmake --build "$build" -j"$(nproc)" --target carousel window_tests \
    first_picture_tests start_order_tests >"$work/build.log" 2>&1 ||
    { echo "FAIL: build:"; tail -n 20 "$work/build.log"; exit 1; }
if ! ctest --test-dir "$build" --output-on-failure -L window -j2; then
    echo "FAIL: window tests of the program built from a model"; exit 1
fi

# A bad source stops the configure with the tool's line, and the pictures made before stay.
mkdir -p "$work/few"
for i in 1 2 3; do
    convert -size 600x800 xc:'rgb(70,90,120)' -fill 'rgb(240,220,30)' \
        -draw "circle $((200 + 50 * i)),400 $((240 + 50 * i)),400" "$work/few/turn-$i.jpg"
done
before=$(md5sum "$build"/frames-from/*)
if output=$(cmake -S "$source_dir" -B "$build" -DCAROUSEL_FRAMES_FROM="$work/few" 2>&1); then
    echo "FAIL: a folder of 3 photos was taken"; exit 1
fi
# CMake wraps a long error message over lines at its blanks: compare with the blanks joined.
joined=$(tr -s ' \n' '  ' <<<"$output")
if [[ "$joined" != *"carousel-frames: $work/few: holds 3 photos; at least 24 are needed"* ]]; then
    echo "FAIL: the configure did not stop with the tool's line:"; echo "$output"; exit 1
fi
[ "$before" = "$(md5sum "$build"/frames-from/*)" ] || { echo "FAIL: the pictures made before changed"; exit 1; }
rm -rf "$work"
echo "ok: the program built from a model passes its window tests; a bad source stops the build"
