#!/usr/bin/env bash
# Installs what the program needs, builds it and runs the viewer.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
install_packages "${BUILD_PACKAGES[@]}"

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DCAROUSEL_BUILD_TESTS=OFF
cmake --build build/release -j"$(nproc)" --target carousel
exec build/release/app/carousel
