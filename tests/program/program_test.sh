#!/usr/bin/env bash
# carousel-frames --program as a process: Linux programs and web folders made from ready
# pictures, photos and a model; the same input gives the same bytes; the viewers found beside the
# command; and a table of bad viewers and outputs, each ending in one line on stderr, status 1,
# and nothing written. A damaged block also ends the program itself in one line, before it opens
# a window. (The Windows kind is tested under Wine by scripts/test-windows.sh.)
# Usage: program_test.sh CAROUSEL_FRAMES CAROUSEL WORK_DIR
set -uo pipefail
tool=$(realpath "$1")
viewer=$(realpath "$2")
work=$3
rm -rf "$work" && mkdir -p "$work/viewers" "$work/photos"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ln -s "$viewer" "$work/viewers/carousel"
marker='=CarouselFrames='

# 24 photos of a disc over 24 hues, and the pictures made of them.
for i in $(seq 1 24); do
    convert -size 640x480 xc:"hsl($((i * 15)),60%,35%)" -fill 'rgb(240,230,200)' \
        -draw "circle $((100 + 18 * i)),240 $((160 + 18 * i)),240" "$work/photos/photo-$i.jpg"
done
"$tool" "$work/photos" "$work/pictures" 2>/dev/null || { echo "FAIL: no pictures from the photos"; exit 1; }

# The block's numbers: u32 FILE OFFSET reads one, put_u32 FILE OFFSET VALUE writes one.
block_at() { grep -boa -- "$marker" "$1" | head -n 1 | cut -d: -f1; }
u32() { od -An -tu4 -j "$2" -N 4 "$1" | tr -d ' '; }
put_u32() {
    printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($3 & 255)) $((($3 >> 8) & 255)) \
        $((($3 >> 16) & 255)) $((($3 >> 24) & 255)))" |
        dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

# refused WHAT EXPECTED_LINE COMMAND...: COMMAND fails with status 1 and prints exactly one
# line, which holds EXPECTED_LINE.
refused() {
    local what=$1 expected=$2
    shift 2
    local err status
    err=$("$@" 2>&1 >/dev/null)
    status=$?
    [ "$status" -eq 1 ] || fail "$what: status $status, not 1 ($err)"
    [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] || fail "$what: not one line: $err"
    [[ "$err" == *"$expected"* ]] || fail "$what: the line '$err' does not say '$expected'"
}

echo "== Linux programs"
out=$work/linux
mkdir -p "$out"
"$tool" --program=linux --viewers="$work/viewers" "$work/pictures" "$out/mine" ||
    fail "--program=linux from ready pictures"
[ -x "$out/mine" ] || fail "the made program is not executable"
"$tool" --program=linux --viewers="$work/viewers" "$work/pictures" "$out/again" &&
    cmp -s "$out/mine" "$out/again" || fail "making the same program twice gives other bytes"
[ "$(stat -c %s "$out/mine")" = "$(stat -c %s "$viewer")" ] ||
    fail "the made program is not the viewer's size"
at=$(block_at "$out/mine")
[ "$(u32 "$out/mine" $((at + 24)))" = 1 ] || fail "the made program's block is not flagged as filled"
[ "$(u32 "$viewer" $(($(block_at "$viewer") + 24)))" = 0 ] || fail "the viewer's block is flagged as filled"
# Each picture lies in the block where its index says, byte for byte.
for i in 1 7 24; do
    offset=$(u32 "$out/mine" $((at + 32 + 8 * (i - 1))))
    length=$(u32 "$out/mine" $((at + 36 + 8 * (i - 1))))
    cmp -s <(tail -c +$((at + 224 + offset + 1)) "$out/mine" | head -c "$length") \
        "$work/pictures/Image$i.jpg" || fail "picture $i is not in the made program's block"
done
# A program made before is made again in its place.
"$tool" --program=linux --viewers="$work/viewers" "$work/photos" "$out/mine" 2>/dev/null ||
    fail "--program=linux from photos, over a program made before"
cmp -s "$out/mine" "$out/again" || fail "the photos and their pictures make other programs"
# From a model (a small cube, one sample a pixel, to be quick).
cat >"$work/cube.obj" <<'OBJ'
v -1 -1 -1
v 1 -1 -1
v 1 1 -1
v -1 1 -1
v -1 -1 1
v 1 -1 1
v 1 1 1
v -1 1 1
f 1 3 2
f 1 4 3
f 5 6 7
f 5 7 8
f 1 2 6
f 1 6 5
f 2 3 7
f 2 7 6
f 3 4 8
f 3 8 7
f 4 1 5
f 4 5 8
OBJ
"$tool" --samples=1 --program=linux --viewers="$work/viewers" "$work/cube.obj" "$out/cube" ||
    fail "--program=linux from a model"
"$tool" --samples=1 --program=linux --viewers="$work/viewers" "$work/cube.obj" "$out/cube-again" &&
    cmp -s "$out/cube" "$out/cube-again" || fail "making the same program from a model twice gives other bytes"
cmp -s "$out/cube" "$out/mine" && fail "the model's program holds the photos' pictures"

# The viewers beside the command, as installed: <bin>/carousel, <bin>/../lib/carousel/...
mkdir -p "$work/installed/bin"
cp "$tool" "$work/installed/bin/carousel-frames"
cp "$viewer" "$work/installed/bin/carousel"
"$work/installed/bin/carousel-frames" --program=linux "$work/pictures" "$out/installed" &&
    cmp -s "$out/installed" "$out/mine" || fail "the installed command does not fill the viewer beside it"
refused "no Windows viewer installed" \
    "$work/installed/bin/../lib/carousel/carousel.exe: the Windows viewer is missing" \
    "$work/installed/bin/carousel-frames" --program=windows "$work/pictures" "$out/x.exe"
refused "no web viewer installed" "$work/installed/bin/../lib/carousel/web: the web viewer is missing" \
    "$work/installed/bin/carousel-frames" --program=web "$work/pictures" "$out/site"
mkdir -p "$work/none"
refused "no Linux viewer in --viewers" "$work/none/carousel: the Linux viewer is missing" \
    "$tool" --program=linux --viewers="$work/none" "$work/pictures" "$out/y"

echo "== damaged viewers and refused outputs"
# damaged NAME EXPECTED_LINE: the viewer copy in $work/damaged/NAME/carousel is refused with a
# line holding EXPECTED_LINE, and nothing is written; the program itself, started with no
# display, ends with one line naming the fault (not the display) and status 1.
damaged() {
    local name=$1 expected=$2 dir=$work/damaged/$1
    refused "viewer with $name" "$dir/carousel: $expected" \
        "$tool" --program=linux --viewers="$dir" "$work/pictures" "$dir/out"
    [ -e "$dir/out" ] && fail "viewer with $name: an output was written"
    [ -z "$(find "$dir" -name '.out.new*')" ] || fail "viewer with $name: a file was left beside the output"
    if [ "$3" = runs ]; then
        refused "the program with $name" "carousel: unusable pictures: " \
            env -u DISPLAY -u WAYLAND_DISPLAY "$dir/carousel"
    fi
}
damage() {  # damage NAME: a fresh copy of the viewer to damage
    mkdir -p "$work/damaged/$1"
    cp "$viewer" "$work/damaged/$1/carousel"
    damaged_file=$work/damaged/$1/carousel
    damaged_at=$(block_at "$damaged_file")
}
capacity=$(u32 "$viewer" $(($(block_at "$viewer") + 20)))
damage "an index past the block"
put_u32 "$damaged_file" $((damaged_at + 32 + 8 * 23)) "$capacity"
damaged "an index past the block" "picture 24 (bytes $capacity to" runs
damage "a truncated picture"
length=$(u32 "$damaged_file" $((damaged_at + 36 + 8 * 4)))
put_u32 "$damaged_file" $((damaged_at + 36 + 8 * 4)) $((length - 100))
damaged "a truncated picture" "is damaged (picture 5 in its picture block is not a whole JPEG picture" no
damage "a wrong version"
put_u32 "$damaged_file" $((damaged_at + 16)) 2
damaged "a wrong version" "the picture block is of another version (2; this one reads version 1)" runs
damage "overlapping entries"
put_u32 "$damaged_file" $((damaged_at + 32 + 8 * 1)) "$(u32 "$damaged_file" $((damaged_at + 32)))"
damaged "overlapping entries" "picture 1 and picture 2 overlap in the picture block" runs
damage "a capacity past its end"
put_u32 "$damaged_file" $((damaged_at + 20)) 4000000000
damaged "a capacity past its end" "the picture block claims 4000000000 bytes of pictures" runs
mkdir -p "$work/damaged/cut"
head -c $(($(block_at "$viewer") + 500000)) "$viewer" >"$work/damaged/cut/carousel"
damaged cut "the picture block claims $capacity bytes of pictures, but only" no
mkdir -p "$work/damaged/other"
cp /bin/true "$work/damaged/other/carousel"
damaged other "is not a carousel program (it holds no picture block)" no

# Outputs that are not this command's: left alone.
echo "a letter" >"$out/letter.txt"
refused "an output that is another file" "$out/letter.txt: exists and is not a program carousel-frames made" \
    "$tool" --program=linux --viewers="$work/viewers" "$work/pictures" "$out/letter.txt"
[ "$(cat "$out/letter.txt")" = "a letter" ] || fail "the other file was changed"
cp "$viewer" "$out/plain-viewer"
refused "an output that is a viewer the build made" "exists and is not a program carousel-frames made" \
    "$tool" --program=linux --viewers="$work/viewers" "$work/pictures" "$out/plain-viewer"
cmp -s "$out/plain-viewer" "$viewer" || fail "the viewer copy was changed"
refused "the viewer itself as the output" "is the Linux viewer itself" \
    "$tool" --program=linux --viewers="$work/viewers" "$work/pictures" "$work/viewers/carousel"
refused "a folder as a Linux output" "exists and is not a program carousel-frames made" \
    "$tool" --program=linux --viewers="$work/viewers" "$work/pictures" "$work/photos"

# Ready pictures too large for the block: the line names the picture that does not fit.
mkdir -p "$work/large"
cp "$work/pictures"/*.jpg "$work/large/"
for i in 3 4 5 6; do
    convert -size 1024x768 xc: +noise Random -quality 98 "$work/large/Image$i.jpg"
done
err=$("$tool" --program=linux --viewers="$work/viewers" "$work/large" "$out/large" 2>&1)
[ $? -eq 1 ] && [[ "$err" == "carousel-frames: $work/large/Image"[3-6]".jpg: does not fit into the program"* ]] &&
    [ "$(wc -l <<<"$err")" -eq 1 ] || fail "too large pictures: $err"
[ -e "$out/large" ] && fail "too large pictures: a program was written"

echo "== web folders"
web=$work/viewers/web
mkdir -p "$web/parts"
echo '<!doctype html><title>turntable</title><carousel-turntable></carousel-turntable>' >"$web/index.html"
echo 'customElements.define("carousel-turntable", class extends HTMLElement {});' >"$web/carousel-element.js"
echo 'a part' >"$web/parts/style.css"
for i in $(seq 1 24); do cp "$(dirname "$viewer")/../../../app/frames/Image$i.jpg" "$web/" 2>/dev/null || echo old >"$web/Image$i.jpg"; done
"$tool" --program=web --viewers="$work/viewers" "$work/pictures" "$work/site" || fail "--program=web"
for file in index.html carousel-element.js parts/style.css; do
    cmp -s "$web/$file" "$work/site/$file" || fail "the web folder's $file is not the viewer's"
done
for i in $(seq 1 24); do
    cmp -s "$work/pictures/Image$i.jpg" "$work/site/Image$i.jpg" || fail "the web folder's Image$i.jpg is not picture $i"
done
[ "$(find "$work/site" -type f ! -name '.carousel-frames' | wc -l)" -eq 27 ] ||
    fail "the web folder holds other files: $(ls -A "$work/site")"
"$tool" --program=web --viewers="$work/viewers" "$work/photos" "$work/site" 2>/dev/null ||
    fail "--program=web over a folder made before"
mkdir -p "$work/own-site" && echo mine >"$work/own-site/index.html"
refused "a web output that is another folder" "exists and is not a folder carousel-frames made" \
    "$tool" --program=web --viewers="$work/viewers" "$work/pictures" "$work/own-site"
[ "$(cat "$work/own-site/index.html")" = mine ] || fail "the other folder was changed"

[ "$failures" -eq 0 ] && rm -rf "$work" && echo "ok: ready programs and their refusals"
[ "$failures" -eq 0 ]
