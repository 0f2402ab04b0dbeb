#!/usr/bin/env bash
# Builds carousel.exe for 64-bit Windows on Debian, and packs it with a short read-me into
# dist/carousel-<version>-windows-x86_64.zip.
# The first run installs the cross tools and builds SDL2, libjpeg-turbo and GoogleTest for
# Windows from Debian's source packages into $CAROUSEL_DEPS_DIR/mingw64 (outside the clone);
# later runs reuse them, and build them again only when they are missing.
# CAROUSEL_WINDOWS_BUILD sets the build folder (default build/windows). CAROUSEL_FRAMES_DIR
# builds in 24 pictures of your own, CAROUSEL_FRAMES_FROM pictures made from a model or photos
# (with CAROUSEL_FRAMES_OPTIONS). CAROUSEL_DIST_DIR sets where the zip goes (default dist).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh

install_packages "${WINDOWS_PACKAGES[@]}"

deps=$CAROUSEL_DEPS_DIR/mingw64
export CAROUSEL_WINDOWS_PREFIX=$deps/prefix
toolchain=$PWD/cmake/mingw-w64.cmake
jobs=$(nproc)
[ "$jobs" -gt 2 ] || jobs=2

# Builds one CMake project of Debian's source package $1 (its folder $2 under src/) into the
# prefix, unless $3 is there already.
build_dependency() {
    local package=$1 folder=$2 marker=$3
    shift 3
    [ -e "$CAROUSEL_WINDOWS_PREFIX/$marker" ] && return 0
    echo "== building $package for Windows (once; kept in $deps)"
    fetch_source_package "$package" "$deps/src"
    local source
    source=$(find "$deps/src" -maxdepth 1 -type d -name "$folder" | head -n 1)
    rm -rf "$deps/build/$package"
    mkdir -p "$deps/build"
    cmake -S "$source" -B "$deps/build/$package" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$CAROUSEL_WINDOWS_PREFIX" "$@" \
        >"$deps/build/$package.log" 2>&1 ||
        { tail -n 30 "$deps/build/$package.log" >&2; return 1; }
    nice -n 10 cmake --build "$deps/build/$package" -j"$jobs" >>"$deps/build/$package.log" 2>&1 ||
        { tail -n 30 "$deps/build/$package.log" >&2; return 1; }
    cmake --install "$deps/build/$package" >>"$deps/build/$package.log" 2>&1
    rm -rf "$deps/build/$package"
}

build_dependency libjpeg-turbo 'libjpeg-turbo-*' lib/libturbojpeg.a \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=ON -DWITH_JPEG8=OFF
# Video and events only: the program plays no sound and reads no game controller.
build_dependency libsdl2 'libsdl2-*' lib/libSDL2.a \
    -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL_AUDIO=OFF -DSDL_JOYSTICK=OFF \
    -DSDL_HAPTIC=OFF -DSDL_HIDAPI=OFF -DSDL_SENSOR=OFF -DSDL_POWER=OFF
build_dependency googletest 'googletest-*' lib/libgtest.a \
    -DBUILD_GMOCK=OFF -Dgtest_force_shared_crt=ON

[ "${CAROUSEL_WINDOWS_DEPS_ONLY:-0}" = 1 ] && exit 0

build=${CAROUSEL_WINDOWS_BUILD:-build/windows}
mkdir -p "$build"

# The build runs what it makes (the picture check, the icon maker, the tests' listing) under
# Wine: one Wine server for the whole build, ended after. Its prefix is this build folder's own
# and made afresh each run. A prefix shared with another clone's build or tests would share
# their Wine server: one Windows desktop for both (one foreground window, which takes the other
# run's keys), and the `wineserver -k` each run begins and ends with would end the other run's
# programs, silently with status 1.
WINEPREFIX=$(cd "$build" && pwd)/wineprefix
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k 2>/dev/null || true' EXIT
wineserver -k 2>/dev/null || true  # a server left from an earlier run would refuse -p
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
wineserver -p
cmake/wine-run.sh wineboot --init </dev/null >/dev/null 2>&1

frames_cmake_args
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCAROUSEL_WERROR=ON "${FRAMES_CMAKE_ARGS[@]}"
nice -n 10 cmake --build "$build" -j"$jobs"

# The package: the program and a short read-me, in a folder named like the archive.
version=$(sed -n 's/^project(carousel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=carousel-$version-windows-x86_64
stage=$build/package/$name
rm -rf "$build/package"
dist=${CAROUSEL_DIST_DIR:-dist}
mkdir -p "$stage" "$dist"
dist=$(cd "$dist" && pwd)
x86_64-w64-mingw32-strip -o "$stage/carousel.exe" "$build/app/carousel.exe"
sed "s/@VERSION@/$version/" packaging/windows/README.txt | sed 's/$/\r/' >"$stage/README.txt"
rm -f "$dist/$name.zip"
(cd "$build/package" && zip -q -X -r "$dist/$name.zip" "$name")
echo "Built $build/app/carousel.exe and $dist/$name.zip"
