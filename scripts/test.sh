#!/usr/bin/env bash
# Installs everything the tests need, builds, and runs every test: with g++ and with clang++
# (warnings are errors in both), then the core and a session of the program under
# AddressSanitizer and UndefinedBehaviorSanitizer, then a soak of the program, a storm of
# starts, each platform's own stage, the .deb alone on a clean Debian root, and the benchmarks.
# The window tests start their own Xvfb servers. Each stage installs what it uses, so any of
# them also runs alone; the time of each is printed at the end, also when one fails.
# CAROUSEL_SOAK_SECONDS sets the soak's length (default 60), CAROUSEL_STORM_STARTS the storm's
# (default 300).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh

stage_names=()
stage_times=()
stage_name=
stage_started=$SECONDS
all_started=$SECONDS
# Ends the stage that runs, if any, and starts the one named $1.
stage() {
    end_stage
    stage_name=$1
    stage_started=$SECONDS
    echo "== $stage_name"
}
end_stage() {
    [ -n "$stage_name" ] || return 0
    stage_names+=("$stage_name")
    stage_times+=($((SECONDS - stage_started)))
    stage_name=
}
print_stage_times() {
    local status=$?
    [ "$status" -eq 0 ] || stage_name="$stage_name (FAILED)"
    end_stage
    echo "== stage times"
    local i
    for i in "${!stage_names[@]}"; do
        printf '%-44s %6d s\n' "${stage_names[$i]}" "${stage_times[$i]}"
    done
    printf '%-44s %6d s\n' total "$((SECONDS - all_started))"
}
trap print_stage_times EXIT

stage "packages"
# FRAMES_PACKAGES: carousel-frames and its tests (photos, the command, the bounded fuzz run of
# the clang++ stage) run in the g++ and clang++ stages' ctest.
install_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${FRAMES_PACKAGES[@]}" \
    "${FRAMES_TEST_PACKAGES[@]}"
stage "SDL2 for Linux"
build_linux_sdl2

jobs=$(nproc)

for compiler in g++ clang++; do
    dir=build/$compiler
    stage "$compiler: build and test"
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCAROUSEL_WERROR=ON \
        -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_PREFIX_PATH="$LINUX_SDL2_PREFIX"
    cmake --build "$dir" -j"$jobs"
    ctest --test-dir "$dir" --output-on-failure -LE soak
done

stage "sanitizers: core and app unit tests, and a session of the program"
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCAROUSEL_WERROR=ON \
    -DCAROUSEL_SANITIZE=ON -DCMAKE_CXX_COMPILER=g++ -DCMAKE_PREFIX_PATH="$LINUX_SDL2_PREFIX"
cmake --build build/sanitize -j"$jobs" --target core_tests app_unit_tests carousel
ctest --test-dir build/sanitize --output-on-failure -L 'core|app|session'

stage "soak"
ctest --test-dir build/g++ --output-on-failure -L soak

# Each platform's own tests run here, one stage a platform, each from its own script.
stage "start storm"
bash scripts/start-storm.sh build/g++ "${CAROUSEL_STORM_STARTS:-300}"
stage "desktop matrix"
bash scripts/test-desktops.sh build/g++  # window managers, a panel, Wayland without X
# The Windows and web stages make ready programs with the g++ build's carousel-frames, from the
# viewers they built; the Debian package takes those viewers as they are: none is built twice.
export CAROUSEL_FRAMES_COMMAND=$PWD/build/g++/tools/frames/carousel-frames
version=$(sed -n 's/^project(carousel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
stage "Windows"
bash scripts/test-windows.sh  # Windows under Wine
stage "web"
bash scripts/test-web.sh  # the page in headless Chromium
stage "Debian package"
CAROUSEL_WINDOWS_VIEWER=build/windows/package/carousel-$version-windows-x86_64/carousel.exe \
    CAROUSEL_WEB_VIEWER=build/web/page bash scripts/test-debian.sh
stage "clean root with only the .deb"
bash scripts/test-clean-root.sh "dist/carousel_${version}_amd64.deb"  # no compiler there

stage "benchmarks"
# feh is the viewer the start-up is timed against; dbus-daemon gives it a session bus, and
# dbus-x11 is what would start one on the display where none runs (it must not happen).
install_packages feh dbus-daemon dbus-x11
build/g++/bench/pause_bench
build/g++/bench/window/decode_bench
build/g++/bench/window/startup_bench
build/g++/bench/window/show_bench
build/g++/bench/window/display_load_bench
bash bench/frames/photo_bench.sh build/g++  # carousel-frames beside vipsthumbnail and ImageMagick
bash bench/frames/model_bench.sh build/g++ 2  # a million triangles, beside f3d
# Ready programs from carousel-frames --program, beside the build path for the same pictures.
bash bench/frames/program_bench.sh build/g++ "${CAROUSEL_WINDOWS_BUILD:-build/windows}" \
    "${CAROUSEL_WEB_BUILD_DIR:-build/web}/page"
end_stage
