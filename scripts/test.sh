#!/usr/bin/env bash
# Installs everything the tests need, builds, and runs every test. The window tests start
# their own Xvfb servers.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
install_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

jobs=$(nproc)

echo "== g++: build and test (warnings are errors)"
cmake -S . -B build/gcc -DCMAKE_BUILD_TYPE=Release -DCAROUSEL_WERROR=ON -DCMAKE_CXX_COMPILER=g++
cmake --build build/gcc -j"$jobs"
ctest --test-dir build/gcc --output-on-failure

echo "== pause benchmark"
build/gcc/bench/pause_bench
