#!/usr/bin/env bash
# Installs what the program needs, builds it and runs the viewer.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
install_packages "${BUILD_PACKAGES[@]}"
build_linux_sdl2

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DCAROUSEL_BUILD_TESTS=OFF \
    -DCMAKE_PREFIX_PATH="$LINUX_SDL2_PREFIX"
cmake --build build/release -j"$(nproc)" --target carousel
exec build/release/app/carousel
