#!/usr/bin/env bash
# Builds the web element <carousel-turntable>: build/web/page/ holds the element's script
# (carousel-turntable.js), its program (carousel.js, carousel.wasm), the 24 pictures and
# index.html, a page of one element, which any static web server can serve as they are (no
# special headers); dist/carousel-turntable-<version>.tgz is the npm package of the element
# and its program (npm pack; published nowhere).
# The browser decodes the pictures itself, so nothing but Debian's emscripten is needed: no
# library is built first.
# CAROUSEL_FRAMES_DIR builds in your own 24 pictures (default app/frames), CAROUSEL_FRAMES_FROM
# pictures made from a model or photos (with CAROUSEL_FRAMES_OPTIONS);
# CAROUSEL_WEB_BUILD_DIR sets the build folder (default build/web).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh

install_packages "${WEB_BUILD_PACKAGES[@]}"
if ! command -v npm >/dev/null; then install_packages npm; fi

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
echo "The page: $build_dir/page (index.html, carousel-turntable.js, carousel.js, carousel.wasm, Image1.jpg ... Image24.jpg)"

# The npm package: the element's script at its root, the program beside it, a short README.
version=$(sed -n 's/^project(carousel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
dist_dir=${CAROUSEL_DIST_DIR:-dist}
package_dir=$build_dir/package
rm -rf "$package_dir" && mkdir -p "$package_dir" "$dist_dir"
cp "$build_dir"/page/{carousel-turntable.js,carousel.js,carousel.wasm} app/web/npm/README.md "$package_dir"/
sed "s/@VERSION@/$version/" app/web/npm/package.json.in >"$package_dir/package.json"
dist_dir=$(cd "$dist_dir" && pwd)
run_logged npm pack --silent --pack-destination "$dist_dir" "$(cd "$package_dir" && pwd)"
echo "The npm package: $dist_dir/carousel-turntable-$version.tgz"
