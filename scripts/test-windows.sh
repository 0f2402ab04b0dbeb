#!/usr/bin/env bash
# The Windows build under Wine: builds carousel.exe and its zip (scripts/windows.sh), runs the
# cross-built core and app tests under Wine, the pause benchmark under Wine, and the real
# carousel.exe under Wine on private Xvfb servers (tests/wine). Fails when a test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
install_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

started=$SECONDS
bash scripts/windows.sh
windows_build=${CAROUSEL_WINDOWS_BUILD:-build/windows}
echo "== windows: build $((SECONDS - started)) s"

# One Wine prefix for the run, kept with the Windows libraries (made once: slow), and one Wine
# server for it, ended whatever happens.
export WINEPREFIX=$CAROUSEL_DEPS_DIR/mingw64/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
end_wine() { wineserver -k 2>/dev/null || true; }
trap end_wine EXIT
cmake/wine-run.sh wineboot --init

echo "== windows: core, app and picture tests, cross-built, under Wine"
ctest --test-dir "$windows_build" --output-on-failure -j2

echo "== windows: the pause under Wine"
cmake/wine-run.sh "$windows_build/bench/pause_bench.exe"

echo "== windows: carousel.exe under Wine on Xvfb"
host_build=build/wine-host
cmake -S . -B "$host_build" -DCMAKE_BUILD_TYPE=Release -DCAROUSEL_WERROR=ON \
    -DCAROUSEL_WINDOWS_EXE="$PWD/$windows_build/app/carousel.exe"
cmake --build "$host_build" -j"$(nproc)" --target wine_window_tests
ctest --test-dir "$host_build" --output-on-failure -L wine
echo "== windows: all done in $((SECONDS - started)) s"
