#!/usr/bin/env bash
# Builds the program for the web browser: build/web/page/ holds index.html, carousel.js,
# carousel.wasm and Image1.jpg (picture 0, which the page shows while the program starts), which
# any static web server can serve as they are (no special headers).
# The browser decodes the pictures itself, so nothing but Debian's emscripten is needed: no
# library is built first.
# CAROUSEL_FRAMES_DIR builds in your own 24 pictures (default app/frames), CAROUSEL_FRAMES_FROM
# pictures made from a model or photos (with CAROUSEL_FRAMES_OPTIONS);
# CAROUSEL_WEB_BUILD_DIR sets the build folder (default build/web).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh

# Debian's emscripten 3.1.6 with its own clang, lld and binaryen (node runs its tools); the
# build machine's compiler and TurboJPEG check the pictures before they are built in.
WEB_BUILD_PACKAGES=(emscripten cmake make g++ libturbojpeg0-dev)
install_packages "${WEB_BUILD_PACKAGES[@]}"

build_dir=${CAROUSEL_WEB_BUILD_DIR:-build/web}
log=$build_dir/build.log
mkdir -p "$build_dir"

# emscripten's tools need Debian's node modules (acorn) even when the node on PATH is another.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

# Output goes to the log; when a step fails, its last lines are shown.
run_logged() {
    if ! "$@" >>"$log" 2>&1; then
        echo "carousel: the web build failed; the last lines of $log:" >&2
        tail -n 40 "$log" >&2
        return 1
    fi
}

echo "== the program for the web: $build_dir (log: $log)"
: >"$log"
frames_cmake_args
run_logged emcmake cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DCAROUSEL_WERROR=ON \
    -DCAROUSEL_BUILD_TESTS=OFF "${FRAMES_CMAKE_ARGS[@]}"
run_logged nice -n 10 cmake --build "$build_dir" -j"$(nproc)" --target carousel
echo "The page: $build_dir/page (index.html, carousel.js, carousel.wasm, Image1.jpg)"
