#!/usr/bin/env bash
# carousel-frames as a process: what it writes from photos and from 24 ready pictures (the
# built-in pictures' form, passing the build's picture check; ready ones byte for byte), its
# progress line on a terminal, and a table of bad inputs: each ends with one line on stderr,
# a non-zero status, and the output folder as it was.
# Usage: command_test.sh CAROUSEL_FRAMES SOURCE_DIR WORK_DIR
set -uo pipefail
tool=$1
source_dir=$2
work=$3
rm -rf "$work" && mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The build's own picture check, for this machine.
g++ -std=c++20 -O1 -I "$source_dir/tools/rendering" -o "$work/frame_check" \
    "$source_dir/cmake/frame_check.cpp" -lturbojpeg ||
    { echo "cannot build the picture check"; exit 1; }

# 30 photos of a red disk, JPEG and PNG mixed.
mkdir -p "$work/photos"
for i in $(seq 1 30); do
    ext=jpg; [ $((i % 7)) -eq 0 ] && ext=png
    convert -size 800x600 xc:'rgb(90,110,130)' -fill 'rgb(230,20,20)' \
        -draw "circle $((350 + i)),300 $((450 + i)),300" "$work/photos/photo $i.$ext"
done

# The built-in pictures' form: JFIF 1.01 at 96 dpi, baseline, three components, 1024 x 768,
# no larger than the command's cap (41,444 bytes), and the build's check passes.
check_form() {
    local folder=$1 i header
    "$work/frame_check" "$folder" || fail "$folder: the picture check fails"
    for i in $(seq 1 24); do
        header=$(od -An -tx1 -N 18 "$folder/Image$i.jpg" | tr -d ' \n')
        [ "$header" = ffd8ffe000104a4649460001010100600060 ] ||
            fail "Image$i.jpg: not JFIF 1.01 at 96 dpi: $header"
        [ "$(identify -format '%w %h %[channels] %[interlace]' "$folder/Image$i.jpg")" = "1024 768 srgb None" ] ||
            fail "Image$i.jpg: $(identify -format '%w %h %[channels] %[interlace]' "$folder/Image$i.jpg")"
        [ "$(stat -c %s "$folder/Image$i.jpg")" -le 41444 ] || fail "Image$i.jpg: larger than 41,444 bytes"
    done
}

# From photos, into a new folder.
if "$tool" "$work/photos" "$work/out" 2>"$work/stderr"; then
    check_form "$work/out"
    grep -q "flat" "$work/stderr" || fail "a sparse series did not say its pairs are flat"
    echo "ok: photos"
else
    fail "photos: $(cat "$work/stderr")"
fi
# 24 ready pictures: copied byte for byte, over the pictures written before.
if "$tool" "$source_dir/app/frames" "$work/out" 2>"$work/stderr"; then
    for i in $(seq 1 24); do
        cmp -s "$source_dir/app/frames/Image$i.jpg" "$work/out/Image$i.jpg" || fail "Image$i.jpg changed on the way"
    done
    [ "$(ls -A "$work")" = "$(printf 'frame_check\nout\nphotos\nstderr')" ] || fail "left behind: $(ls -A "$work")"
    echo "ok: ready pictures"
else
    fail "ready pictures: $(cat "$work/stderr")"
fi
# On a terminal, a progress line.
script -qec "'$tool' '$work/photos' '$work/out'" /dev/null >"$work/terminal" </dev/null
grep -q "picture 24 of 24, about 0 s left" "$work/terminal" || fail "no progress line on a terminal: $(cat -v "$work/terminal")"
grep -q "picture" "$work/stderr" && fail "a progress line where stderr is no terminal"

# Bad inputs. Columns: case | how to make the source ($src) and output ($out) | the line expected
# (with $src and $out), or its start.
while IFS='|' read -r name setup expected; do
    rm -rf "$work/case" && mkdir -p "$work/case"
    src=$work/case/src
    out=$work/case/out
    mkdir -p "$out" && cp "$source_dir/app/frames/Image1.jpg" "$out/"  # written before
    options=
    cd "$work/case" && eval "$setup" && cd - >/dev/null
    before=$(cd "$work/case" && find . -path ./src -prune -o -print | sort; md5sum "$out"/* 2>/dev/null)
    "$tool" $options "$src" "$out" 2>"$work/stderr" >/dev/null
    status=$?
    after=$(cd "$work/case" && find . -path ./src -prune -o -print | sort; md5sum "$out"/* 2>/dev/null)
    expected=$(eval "echo \"$expected\"")
    line=$(cat "$work/stderr")
    if [ "$status" -eq 0 ]; then
        fail "$name: status 0"
    elif [ "$(wc -l <"$work/stderr")" -ne 1 ]; then
        fail "$name: not one line: $line"
    elif [[ "$line" != "$expected"* ]]; then
        fail "$name: '$line', expected '$expected'"
    elif [ "$before" != "$after" ]; then
        fail "$name: the output folder changed: $after"
    else
        echo "ok: $name: $line"
    fi
done <<'CASES'
missing source|:|carousel-frames: $src: does not exist
empty folder|mkdir src|carousel-frames: $src: holds 0 photos; at least 24 are needed
too few photos|mkdir src; cp ../photos/photo\ {1,2,3}.jpg src/|carousel-frames: $src: holds 3 photos; at least 24 are needed
a text file among the photos|cp -r ../photos src; echo notes > src/notes.txt|carousel-frames: $src/notes.txt: is not a photo that can be read
an empty photo|cp -r ../photos src; : > src/photo\ 31.jpg|carousel-frames: $src/photo 31.jpg: is empty
a truncated photo|cp -r ../photos src; head -c 9000 ../photos/photo\ 1.jpg > src/photo\ 1.jpg|carousel-frames: $src/photo 1.jpg: cannot be read as a photo
a stereo pair among plain photos|cp -r ../photos src; convert -size 1600x600 xc:gray src/photo\ 5.jpg|carousel-frames: $src/photo 5.jpg: is a side-by-side stereo pair (1600 x 600 pixels) among single photos
output holds other files|cp -r ../photos src; echo keep > out/letter.txt|carousel-frames: $out: holds other files than Image1.jpg ... Image24.jpg (letter.txt)
output is a file|cp -r ../photos src; rm -r out; echo keep > out|carousel-frames: $out: is not a folder
output's folder is missing|cp -r ../photos src; out=$out/deeper/out|carousel-frames: $work/case/out/deeper: is not a folder
unknown option|cp -r ../photos src; options=--bogus|carousel-frames: unknown option --bogus
bad turn|cp -r ../photos src; options=--turn=up|carousel-frames: --turn takes auto, ccw or cw, not 'up'
CASES

rm -rf "$work"
echo "$failures failed"
[ "$failures" -eq 0 ]
