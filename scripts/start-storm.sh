#!/usr/bin/env bash
# A storm of starts: the program started again and again on a bare Xvfb and under fluxbox, each
# with and without a session bus; every start must put a picture on the screen and end cleanly
# on SIGTERM, and none may die by a signal. The test command runs a short one (300 starts, about
# a minute); before a change to the start-up, run a long one:
#     bash scripts/start-storm.sh build/g++ 2000
# Usage: start-storm.sh [BUILD_DIR [STARTS]]   (default build/g++, 300)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
install_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" fluxbox dbus-daemon

build_linux_sdl2
dir=${1:-build/g++}
starts=${2:-300}
if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCAROUSEL_WERROR=ON -DCAROUSEL_BUILD_TESTS=ON \
        -DCMAKE_PREFIX_PATH="$LINUX_SDL2_PREFIX"
fi
cmake --build "$dir" -j"$(nproc)" --target desktop_matrix
CAROUSEL_STORM_STARTS=$starts "$dir/tests/desktops/desktop_matrix" --gtest_filter='StartStorm.*'
