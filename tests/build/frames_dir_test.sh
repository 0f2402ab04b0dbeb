#!/usr/bin/env bash
# Configures a small project that runs the picture check on good and broken folders of pictures:
# a good folder passes; each broken one fails the configure step with a message that names the
# faulty file and what is wrong with it. One build folder takes each folder in turn, as when a
# user changes CAROUSEL_FRAMES_DIR: each is checked anew (the check is compiled only once).
# Usage: frames_dir_test.sh SOURCE_DIR WORK_DIR
set -uo pipefail
source_dir=$1
work=$2
rm -rf "$work" && mkdir -p "$work"

cat > "$work/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(frames_dir_check CXX)
include("$source_dir/cmake/CheckFrames.cmake")
CMAKE

# One good folder: the program's own pictures.
cp -r "$source_dir/app/frames" "$work/good"
# A valid JPEG of the wrong size, made from a grey PPM.
{ printf 'P6\n800 600\n255\n'; head -c $((800 * 600 * 3)) /dev/zero | tr '\0' '\200'; } |
    cjpeg -quality 90 > "$work/wrong_size.jpg"

failures=0
configure() {  # configure FOLDER: prints the output, returns cmake's status
    cmake -S "$work" -B "$work/build" -DCAROUSEL_FRAMES_DIR="$1" 2>&1
}

if ! output=$(configure "$work/good"); then
    echo "FAIL: the good folder was rejected:"; echo "$output"; failures=$((failures + 1))
fi

# Columns: what is broken | how to break a copy of the good folder | file and reason expected.
while IFS='|' read -r name breakage file reason; do
    rm -rf "$work/bad" && cp -r "$work/good" "$work/bad"
    (cd "$work/bad" && eval "$breakage")
    if output=$(configure "$work/bad"); then
        echo "FAIL: $name: configure succeeded"; failures=$((failures + 1)); continue
    fi
    message=$(echo "$output" | tr -s ' \n' ' ')
    if [[ "$message" != *"bad/$file"* || "$message" != *"$reason"* ]]; then
        echo "FAIL: $name: expected '$file' and '$reason' in: $message"; failures=$((failures + 1))
    else
        echo "ok: $name"
    fi
done <<'CASES'
missing picture|rm Image7.jpg|Image7.jpg|is missing
truncated picture|head -c 3000 ../good/Image3.jpg > Image3.jpg|Image3.jpg|does not decode
not a JPEG|echo hello > Image24.jpg|Image24.jpg|is not a JPEG
wrong size|cp ../wrong_size.jpg Image12.jpg|Image12.jpg|800 x 600
extra picture|cp Image1.jpg Image25.jpg|Image25.jpg|is not one of Image1.jpg
wrong case|mv Image2.jpg image2.jpg|image2.jpg|is not one of Image1.jpg
CASES

# After the broken ones, the good folder passes again: a failed check is not kept.
if ! output=$(configure "$work/good"); then
    echo "FAIL: the good folder was rejected after a broken one:"; echo "$output"; failures=$((failures + 1))
fi

rm -rf "$work"
echo "$failures failed"
[ "$failures" -eq 0 ]
