#!/usr/bin/env bash
# A new user's machine with only the Debian package: makes a clean Debian 12 root (mmdebstrap
# minbase; packages come from this machine's apt cache where it has them), installs the .deb
# there with `apt-get install ./carousel_<version>_amd64.deb`, checks that the root has no C or
# C++ compiler (`command -v cc c++ gcc clang` all fail), and makes, with the installed
# carousel-frames, the pictures and all three ready programs (--program=linux, windows, web)
# from a glTF model (Debian's textured box, with its .bin and texture), from a folder of
# photos and from a video (an H.264 MP4 of a textured object turning a little more than once,
# made here by the build's make_clip: CAROUSEL_FRAMES_BUILD, default build/g++). Each program made must carry the 24 pictures made from its source; each Linux program,
# run in the root on a private Xvfb of this machine, must paint all 24 pixel for pixel and end
# on Escape.
# Then a new contributor's machine with only the program's build packages: a copy of the same
# root gets BUILD_PACKAGES (scripts/packages.sh) and this clone's files, and there a plain
# `cmake -S . -B build && cmake --build build` must build the viewer, saying in one line which
# Debian packages carousel-frames needs, and the viewer built must paint its 24 pictures on
# Xvfb; -DCAROUSEL_FRAMES_TOOL=ON must fail with that line, and configure once the packages the
# line names are installed. Fails when a check fails. Needs root.
# Usage: test-clean-root.sh [DEB]   (default: dist/carousel_<version>_amd64.deb, made by
# scripts/debian.sh), or test-clean-root.sh --plain-build for the build packages' root alone.
# CAROUSEL_CLEAN_ROOT_DIR sets the work folder (default /var/tmp/carousel-clean-root); the
# roots are made anew in it and removed after.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh

[ "$(id -u)" -eq 0 ] || { echo "test-clean-root.sh: run it as root (it makes a Debian root)" >&2; exit 1; }
version=$(sed -n 's/^project(carousel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
plain_build_only=0
if [ "${1:-}" = --plain-build ]; then
    plain_build_only=1
else
    deb=$(realpath "${1:-dist/carousel_${version}_amd64.deb}")
    [ -f "$deb" ] || { echo "test-clean-root.sh: $deb: no such package (scripts/debian.sh makes it)" >&2; exit 1; }
fi
# mmdebstrap makes the root, mount lends it this machine's files; Xvfb, xdotool, ImageMagick
# and djpeg check the programs made; the model and the photos come from here.
install_packages mmdebstrap mount xvfb xauth xdotool imagemagick libjpeg-turbo-progs assimp-testmodels
. tests/build/made_program_checks.sh

work=${CAROUSEL_CLEAN_ROOT_DIR:-/var/tmp/carousel-clean-root}
root=$work/root
build_root=$work/build-root
archives=/var/cache/apt/archives
started=$SECONDS
xvfb_pid=
remove_root() {
    [ -d "$1" ] || return 0
    release_clean_root "$1"
    rm -rf --one-file-system "$1"
}
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    remove_root "$root"
    remove_root "$build_root"
}
trap cleanup EXIT
mkdir -p "$work"
remove_root "$root"
remove_root "$build_root"

echo "== clean root: Debian 12 minbase in $root"
clean_root_sources "$work"
# The .deb files this machine's apt keeps are lent to the root while it is made (and kept there
# for the next run), then taken away again before mmdebstrap's clean-up.
mmdebstrap --variant=minbase --mode=root --keyring=/etc/apt/trusted.gpg.d \
    --keyring=/usr/share/keyrings "${CLEAN_ROOT_APT_OPTIONS[@]}" \
    --skip=essential/unlink --skip=cleanup/apt/lists \
    --setup-hook="mkdir -p \"\$1$archives\" && mount --bind $archives \"\$1$archives\"" \
    --customize-hook="umount \"\$1$archives\"" \
    bookworm "$root" "${CLEAN_ROOT_SOURCES[@]}" >"$work/mmdebstrap.log" 2>&1 ||
    { tail -n 30 "$work/mmdebstrap.log" >&2; exit 1; }
echo "made in $((SECONDS - started)) s"
cp -a "$root" "$build_root"  # the build packages' root starts from the same clean one

# enter_root ROOT: lends ROOT this machine's /proc, /dev, apt cache and X sockets.
enter_root() {
    mount -t proc proc "$1/proc"
    mount --rbind /dev "$1/dev"
    mount --make-rslave "$1/dev"
    mount --bind "$archives" "$1$archives"
    mkdir -p /tmp/.X11-unix "$1/tmp/.X11-unix" && chmod 1777 /tmp/.X11-unix
    mount --bind /tmp/.X11-unix "$1/tmp/.X11-unix"
}
# start_xvfb: a private Xvfb of this machine, its display in DISPLAY.
start_xvfb() {
    [ -z "$xvfb_pid" ] || return 0
    rm -f "$work/displayfd"
    mkfifo "$work/displayfd"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/displayfd" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    read -r display_number <"$work/displayfd"
    rm -f "$work/displayfd"
    export DISPLAY=:$display_number
}

# The root with only the build packages: a plain CMake build of this clone's files as they are
# (tracked and new ones, not what .gitignore leaves out, such as build/).
plain_build() {
    local step_started=$SECONDS
    # in_build_root [VARIABLE=VALUE...] COMMAND...: runs COMMAND in the clone's folder there.
    in_build_root() { env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root chroot "$build_root" \
        env -C /work/carousel "$@"; }
    enter_root "$build_root"
    mkdir -p "$build_root/work/carousel"
    echo "== clean root with the build packages: apt-get install ${BUILD_PACKAGES[*]}"
    in_build_root DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y \
        --no-install-recommends "${BUILD_PACKAGES[@]}" >"$work/build-install.log" 2>&1 </dev/null ||
        { tail -n 30 "$work/build-install.log" >&2; return 1; }
    echo "$(grep -c '^Setting up' "$work/build-install.log") packages set up"
    git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' file; do
        if [ -e "$file" ]; then printf '%s\0' "$file"; fi
    done | tar --null -T - -cf - | tar -xf - -C "$build_root/work/carousel"

    echo "== clean root with the build packages: cmake -S . -B build && cmake --build build"
    # The build's own command, as a newcomer types it (on every core, through the environment).
    if ! in_build_root CMAKE_BUILD_PARALLEL_LEVEL="$(nproc)" sh -c \
        'cmake -S . -B build && cmake --build build' >"$work/plain-build.log" 2>&1 </dev/null; then
        tail -n 40 "$work/plain-build.log" >&2
        echo "FAIL: the plain build failed in the root with only the build packages"
        return 1
    fi
    local line
    line=$(grep '^carousel-frames: needs the Debian packages ' "$work/plain-build.log" || true)
    if [ "$(printf '%s' "$line" | grep -c .)" -ne 1 ]; then
        echo "FAIL: the plain build did not say in one line which packages carousel-frames needs:"
        sed -n '1,/Build files have been written/p' "$work/plain-build.log"
        return 1
    fi
    echo "configure said: $line"
    grep '^the tests: needs the Debian packages ' "$work/plain-build.log" ||
        { echo "FAIL: the plain build did not say which packages the tests need"; return 1; }
    [ ! -e "$build_root/work/carousel/build/tools/frames" ] ||
        { echo "FAIL: the plain build configured carousel-frames without its libraries"; return 1; }
    start_xvfb
    shows_pictures app/frames env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DISPLAY="$DISPLAY" \
        chroot "$build_root" /work/carousel/build/app/carousel || return 1
    echo "ok: build/app/carousel, built there, painted all 24 pictures and ended on Escape"

    # The packages the line names are what the tool needs: ON fails with that line, and
    # configures once they are installed.
    if in_build_root cmake -S . -B build-on -DCAROUSEL_FRAMES_TOOL=ON >"$work/tool-on.log" 2>&1 </dev/null; then
        echo "FAIL: -DCAROUSEL_FRAMES_TOOL=ON configured without carousel-frames' libraries"
        return 1
    fi
    local packages=${line#carousel-frames: needs the Debian packages }
    packages=${packages%%;*}
    grep -qxF "carousel-frames: needs the Debian packages $packages" "$work/tool-on.log" ||
        { cat "$work/tool-on.log"; echo "FAIL: ON failed without that line"; return 1; }
    echo "ok: -DCAROUSEL_FRAMES_TOOL=ON fails with that line"
    # shellcheck disable=SC2086  # the line's packages, one word each
    in_build_root DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y \
        --no-install-recommends $packages >>"$work/build-install.log" 2>&1 </dev/null ||
        { tail -n 30 "$work/build-install.log" >&2; return 1; }
    in_build_root cmake -S . -B build-on -DCAROUSEL_FRAMES_TOOL=ON >"$work/tool-on.log" 2>&1 </dev/null ||
        { tail -n 30 "$work/tool-on.log"; echo "FAIL: ON still fails with $packages installed"; return 1; }
    echo "ok: with $packages installed, -DCAROUSEL_FRAMES_TOOL=ON configures"
    echo "== clean root with the build packages: passed in $((SECONDS - step_started)) s"
}
if [ "$plain_build_only" -eq 1 ]; then
    plain_build
    exit
fi

enter_root "$root"
in_root() { env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root chroot "$root" "$@"; }

echo "== clean root: apt-get install ./$(basename "$deb")"
cp "$deb" "$root/tmp/"
# The package cache is this machine's: wait for another apt that holds its lock.
in_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y \
    --no-install-recommends "./tmp/$(basename "$deb")" >"$work/install.log" 2>&1 < /dev/null ||
    { tail -n 30 "$work/install.log" >&2; exit 1; }
umount "$root$archives"
echo "installed: $(in_root dpkg-query -W -f='${Version}' carousel), $(grep -c '^Setting up' "$work/install.log") packages set up"

echo "== clean root: no compiler"
compilers=$(in_root sh -c 'for name in cc c++ gcc clang; do command -v "$name"; done' || true)
[ -z "$compilers" ] || { echo "FAIL: the clean root has a compiler: $compilers"; exit 1; }
echo "none of cc, c++, gcc, clang"

echo "== clean root: the three programs from a glTF model, from photos and from a video"
mkdir -p "$root/work/box"
cp /usr/share/assimp/models/glTF2/BoxTextured-glTF/* "$root/work/box/"
make_test_photos "$root/work/photos"
make_clip=${CAROUSEL_FRAMES_BUILD:-build/g++}/bench/frames/make_clip
[ -x "$make_clip" ] || { echo "FAIL: $make_clip is missing (the g++ build makes it)"; exit 1; }
"$make_clip" "$root/work/clip.mp4" 640 360 30 10 h264 fast >/dev/null ||
    { echo "FAIL: make_clip could not make the test video"; exit 1; }
failures=0
for source in box/BoxTextured.gltf photos clip.mp4; do
    name=$(basename "${source%.*}")
    # The pictures alone, and each program, made from the source in the root by the installed
    # command: a program carries the very pictures made (making them is deterministic).
    if ! in_root sh -c "cd /work && carousel-frames $source pictures-$name &&
            carousel-frames --program=linux $source $name-linux &&
            carousel-frames --program=windows $source $name.exe &&
            carousel-frames --program=web $source $name-web"; then
        echo "FAIL: carousel-frames in the clean root, from $source"
        failures=$((failures + 1))
        continue
    fi
    for made in "$name-linux" "$name.exe" "$name-web"; do
        carries_pictures "$root/work/$made" "$root/work/pictures-$name" || failures=$((failures + 1))
    done
    [ -x "$root/work/$name-linux" ] || { echo "FAIL: $name-linux is not executable"; failures=$((failures + 1)); }
    [ -f "$root/work/$name-web/index.html" ] || { echo "FAIL: $name-web has no index.html"; failures=$((failures + 1)); }
done
[ "$failures" -eq 0 ] || exit 1
echo "all nine carry their pictures"

echo "== clean root: the Linux programs made there, run there on Xvfb"
start_xvfb
for name in BoxTextured photos clip; do
    if shows_pictures "$root/work/pictures-$name" \
        env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DISPLAY="$DISPLAY" chroot "$root" "/work/$name-linux"; then
        echo "ok: $name-linux painted all 24 pictures and ended on Escape"
    else
        failures=$((failures + 1))
    fi
done
[ "$failures" -eq 0 ] || exit 1
release_clean_root "$root"
plain_build
echo "== clean root: passed in $((SECONDS - started)) s"
