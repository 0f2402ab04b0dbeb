#!/usr/bin/env bash
# Installs what the program needs, builds it and runs the viewer. CAROUSEL_FRAMES_DIR builds in
# 24 pictures of your own, CAROUSEL_FRAMES_FROM pictures made from a model or photos (with
# CAROUSEL_FRAMES_OPTIONS).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
install_packages "${BUILD_PACKAGES[@]}"
build_linux_sdl2

frames_cmake_args
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DCAROUSEL_BUILD_TESTS=OFF \
    "${FRAMES_CMAKE_ARGS[@]}" \
    -DCMAKE_PREFIX_PATH="$LINUX_SDL2_PREFIX"
cmake --build build/release -j"$(nproc)" --target carousel
exec build/release/app/carousel
