#!/usr/bin/env bash
# The program on Debian's own desktops (tests/desktops): installs the window managers and the
# Wayland compositors, builds the matrix and runs it. Each row starts its own Xvfb.
# Usage: test-desktops.sh [BUILD_DIR]   (default build/g++; configured here if it is not yet)
# CAROUSEL_FLUXBOX_RUNS sets how many starts in a row fluxbox must take (default 20).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh

install_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${DESKTOP_PACKAGES[@]}"

build_linux_sdl2
dir=${1:-build/g++}
if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCAROUSEL_WERROR=ON -DCAROUSEL_BUILD_TESTS=ON \
        -DCMAKE_PREFIX_PATH="$LINUX_SDL2_PREFIX"
fi
cmake --build "$dir" -j"$(nproc)" --target desktop_matrix
"$dir/tests/desktops/desktop_matrix" --gtest_filter='-StartStorm.*'  # the storm: scripts/start-storm.sh
