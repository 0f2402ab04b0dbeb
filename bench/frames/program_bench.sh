#!/usr/bin/env bash
# Ready programs from carousel-frames --program, timed (wall, CPU, peak memory), in one run:
#   - 24 ready pictures to a ready carousel.exe, beside the build path for the same pictures
#     (CAROUSEL_FRAMES_DIR with scripts/windows.sh in a new build folder, its libraries cached),
#     and the ratio of the two;
#   - a model of 100,000 triangles (the knotted tube of model_bench) to each of the three kinds.
# Figures only, no verdict.
#   bash bench/frames/program_bench.sh BUILD_DIR WINDOWS_BUILD_DIR [WEB_FOLDER]
# BUILD_DIR holds carousel-frames, the Linux viewer and the benchmarks (build/g++);
# WINDOWS_BUILD_DIR the Windows viewer (build/windows: app/carousel.exe); WEB_FOLDER the web
# viewer's files (default: the page scripts/web.sh built, build/web/page).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "$1" && pwd)
windows_build=$(cd "$2" && pwd)
web_folder=${3:-build/web/page}
tool=$build/tools/frames/carousel-frames
measure=$build/bench/frames/frames_bench_measure
work=$(mktemp -d /tmp/carousel-program-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The viewers, as the installed command finds them in --viewers=DIR.
viewers=$work/viewers
mkdir -p "$viewers"
ln -s "$build/app/carousel" "$viewers/carousel"
ln -s "$windows_build/app/carousel.exe" "$viewers/carousel.exe"
if [ -f "$web_folder/index.html" ]; then
    ln -s "$(cd "$web_folder" && pwd)" "$viewers/web"
else
    echo "(no web viewer in $web_folder: the web kind is left out)"
fi
echo "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"

echo "== 24 ready pictures (app/frames) to a Windows program"
seconds() { sed -n 's/^.* \([0-9.]*\) s wall.*$/\1/p'; }
command_line=$("$measure" "carousel-frames --program=windows" \
    "$tool" --program=windows --viewers="$viewers" app/frames "$work/mine.exe")
echo "$command_line"
# The build path for the same pictures: a new build folder, the libraries cached.
build_line=$(CAROUSEL_FRAMES_DIR=$PWD/app/frames CAROUSEL_WINDOWS_BUILD=$work/windows-build \
    CAROUSEL_DIST_DIR=$work/dist "$measure" "scripts/windows.sh (CAROUSEL_FRAMES_DIR)" \
    bash scripts/windows.sh 2>&1 | tail -n 1)
echo "$build_line"
awk -v command="$(seconds <<<"$command_line")" -v built="$(seconds <<<"$build_line")" \
    'BEGIN { if (command > 0) printf "the build path takes %.0f times as long\n", built / command }'

echo "== a model of 100,000 triangles to each kind"
"$build/bench/frames/model_bench" --write-knot "$work/knot.ply" 100000
"$measure" "carousel-frames --program=linux" \
    "$tool" --program=linux --viewers="$viewers" "$work/knot.ply" "$work/knot"
"$measure" "carousel-frames --program=windows" \
    "$tool" --program=windows --viewers="$viewers" "$work/knot.ply" "$work/knot.exe"
if [ -e "$viewers/web" ]; then
    "$measure" "carousel-frames --program=web" \
        "$tool" --program=web --viewers="$viewers" "$work/knot.ply" "$work/knot-web"
fi
