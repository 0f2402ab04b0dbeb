#!/usr/bin/env bash
# Builds the program for the web browser: build/web/page/ holds index.html, carousel.js and
# carousel.wasm, which any static web server can serve as they are.
# SDL2 and libjpeg-turbo for WebAssembly are built once from Debian's source packages into
# $CAROUSEL_DEPS_DIR/web (outside the clone) and kept there; delete that folder to rebuild them.
# CAROUSEL_WEB_BUILD_DIR sets the build folder (default build/web).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh

# Debian's emscripten 3.1.6 with its own clang, lld and binaryen; node runs its tools.
WEB_BUILD_PACKAGES=(emscripten cmake make pkg-config dpkg-dev)
install_packages "${WEB_BUILD_PACKAGES[@]}"

web_deps=$CAROUSEL_DEPS_DIR/web
prefix=$web_deps/prefix
build_dir=${CAROUSEL_WEB_BUILD_DIR:-build/web}
jobs=$(nproc)
[ "$jobs" -gt 2 ] || jobs=2

# emscripten's tools need Debian's node modules (acorn) even when the node on PATH is another.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
# A private copy of emscripten's cache: Debian's is frozen (read-only), and emcc may need to add
# to it. Nothing is fetched: there is no network for its ports, which is why SDL2 is built here.
export EM_CACHE=$web_deps/em-cache
export EM_FROZEN_CACHE=
if [ ! -f "$EM_CACHE/sysroot_install.stamp" ]; then
    echo "== emscripten: private cache in $EM_CACHE"
    rm -rf "$EM_CACHE.tmp"
    mkdir -p "$web_deps"
    cp -a /usr/share/emscripten/cache "$EM_CACHE.tmp"
    rm -rf "$EM_CACHE"
    mv "$EM_CACHE.tmp" "$EM_CACHE"
fi

# CMake runs test programs built for the web under node. emcmake's default flag for that is gone
# from node 20, and node 20's fetch breaks emscripten 3.1.6's loader, so the flags are ours.
node_emulator="-DCMAKE_CROSSCOMPILING_EMULATOR=$(command -v node);--no-experimental-fetch"

# Builds one library from Debian's source package $1 with CMake options $3..., unless the
# stamp file $2 (written last) is there.
build_dependency() {
    local package=$1 stamp=$2
    shift 2
    if [ -f "$stamp" ]; then return 0; fi
    echo "== $package for WebAssembly (once, into $prefix)"
    fetch_source_package "$package" "$web_deps/src"
    local source
    source=$(find "$web_deps/src" -maxdepth 1 -type d -name "${package}-*" | head -n 1)
    local build=$web_deps/build/$package
    rm -rf "$build"
    emcmake cmake -S "$source" -B "$build" "$node_emulator" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" "$@"
    nice -n 10 cmake --build "$build" -j"$jobs"
    cmake --install "$build"
    touch "$stamp"
}

# Only video and events: the program plays no sound and reads no joystick.
build_dependency libsdl2 "$prefix/.sdl2-built" \
    -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL2_DISABLE_SDL2MAIN=ON \
    -DSDL_AUDIO=OFF -DSDL_JOYSTICK=OFF -DSDL_HAPTIC=OFF -DSDL_SENSOR=OFF -DSDL_HIDAPI=OFF \
    -DSDL_POWER=OFF -DSDL_OPENGLES=OFF -DSDL_PTHREADS=OFF -DSDL_THREADS=OFF

# No SIMD for wasm here, and CMake cannot work out the word sizes by running a test program, so
# they are given.
build_dependency libjpeg-turbo "$prefix/.jpeg-built" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=ON \
    -DWITH_JAVA=OFF -DCMAKE_INSTALL_DEFAULT_LIBDIR=lib \
    -DSIZE_T=4 -DHAVE_SIZE_T=TRUE -DUNSIGNED_LONG=4 -DHAVE_UNSIGNED_LONG=TRUE

echo "== the program for the web: $build_dir"
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
export PKG_CONFIG_PATH=
emcmake cmake -S . -B "$build_dir" "$node_emulator" -DCMAKE_BUILD_TYPE=Release -DCAROUSEL_WERROR=ON \
    -DCAROUSEL_BUILD_TESTS=OFF -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_ROOT_PATH="$prefix"
nice -n 10 cmake --build "$build_dir" -j"$jobs" --target carousel
echo "The page: $build_dir/page (index.html, carousel.js, carousel.wasm)"
