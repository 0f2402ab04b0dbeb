#!/usr/bin/env bash
# Installs everything the tests need, builds, and runs every test: with g++ and with clang++
# (warnings are errors in both), then the core and a session of the program under
# AddressSanitizer and UndefinedBehaviorSanitizer, then a soak of the program, then the
# benchmarks. The window tests start their own Xvfb servers.
# CAROUSEL_SOAK_SECONDS sets the soak's length (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
install_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
build_linux_sdl2

jobs=$(nproc)

for compiler in g++ clang++; do
    dir=build/$compiler
    echo "== $compiler: build and test"
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCAROUSEL_WERROR=ON \
        -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_PREFIX_PATH="$LINUX_SDL2_PREFIX"
    cmake --build "$dir" -j"$jobs"
    ctest --test-dir "$dir" --output-on-failure -LE soak
done

echo "== sanitizers: core and app unit tests, and a session of the program"
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCAROUSEL_WERROR=ON \
    -DCAROUSEL_SANITIZE=ON -DCMAKE_CXX_COMPILER=g++ -DCMAKE_PREFIX_PATH="$LINUX_SDL2_PREFIX"
cmake --build build/sanitize -j"$jobs" --target core_tests app_unit_tests carousel
ctest --test-dir build/sanitize --output-on-failure -L 'core|app|session'

echo "== soak"
ctest --test-dir build/g++ --output-on-failure -L soak

# Each platform's own tests run here, one stage a platform, each from its own script.
bash scripts/test-desktops.sh build/g++  # window managers, a panel, Wayland without X
bash scripts/test-windows.sh; bash scripts/test-debian.sh  # Windows under Wine; the .deb
bash scripts/test-web.sh  # the page in headless Chromium

echo "== benchmarks"
# feh is the viewer the start-up is timed against; dbus-daemon gives it a session bus, and
# dbus-x11 is what would start one on the display where none runs (it must not happen).
install_packages feh dbus-daemon dbus-x11
build/g++/bench/pause_bench
build/g++/bench/window/decode_bench
build/g++/bench/window/startup_bench
build/g++/bench/window/show_bench
build/g++/bench/window/display_load_bench
