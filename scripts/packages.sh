# Debian packages the project needs, and functions that install the missing ones.
# Sourced by run.sh, test.sh and the per-platform scripts, which keep their own package lists
# (those that test.sh also installs ahead are here).

# To build and run the program.
BUILD_PACKAGES=(cmake make g++ pkg-config libsdl2-dev libturbojpeg0-dev libjpeg62-turbo-dev zlib1g-dev)
# To build and run the Linux tests: unit tests, window tests on Xvfb, the second compiler,
# sanitizers.
TEST_PACKAGES=(libgtest-dev xvfb xauth libx11-dev libxtst-dev xdotool libjpeg-turbo-progs clang dbus-daemon
    desktop-file-utils)
# To build and test carousel-frames, which makes the pictures from a user's photos, model or video
# (a tool of the build machine, built natively also for the cross builds), and to fuzz it.
# libssl-dev: OpenSSL's SHA-256, the digest of a catalogue row's source.
FRAMES_PACKAGES=(cmake make g++ pkg-config libjpeg62-turbo-dev libturbojpeg0-dev libvips-dev
    libvips-tools imagemagick clang libclang-rt-14-dev libassimp-dev libembree-dev
    libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
    libopencv-video-dev libopencv-calib3d-dev libopencv-imgproc-dev libopencv-features2d-dev libssl-dev)
# To test it on real model files.
FRAMES_TEST_PACKAGES=(assimp-testmodels xvfb xauth x11-utils)
# A one-node Slurm cluster that the catalogue's Slurm test starts and stops itself
# (scripts/test-slurm.sh): the controller and node daemons, and munge, which they authenticate
# with.
SLURM_PACKAGES=(slurm-wlm munge)
# The peers the benchmarks measure beside: f3d renders the model benchmark's views (on a private
# Xvfb); ffmpeg decodes the video benchmark's clips; feh is the viewer the start-up is timed against, dbus-daemon gives it a session bus, and
# dbus-x11 is what would start one on the display where none runs (it must not happen).
BENCH_PACKAGES=(f3d feh dbus-daemon dbus-x11 xvfb xauth x11-utils ffmpeg)
# The program on Debian's own desktops (scripts/test-desktops.sh): the window managers and the
# Wayland compositors, and what the program needs on Wayland without a GPU: Mesa's EGL and its
# software renderer. xfwm4 reads its settings over a session bus, which it starts through
# dbus-launch (dbus-x11). GNOME's and KDE's window managers and compositors: mutter (X and
# Wayland), kwin-x11 and kwin-wayland (about 225 packages, 110 MB, on top of the others).
DESKTOP_PACKAGES=(openbox fluxbox xfwm4 icewm weston libegl-mesa0 libgl1-mesa-dri dbus-x11 mutter
    kwin-x11 kwin-wayland)
# The Windows program (scripts/windows.sh): the cross compiler, nasm for libjpeg-turbo's SIMD
# code, Wine to run what the build makes, zip for the package. Its tests under Wine
# (scripts/test-windows.sh) read its icon with icoutils and its zip with unzip.
WINDOWS_PACKAGES=(cmake make pkg-config dpkg-dev g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
    nasm wine wine64 zip)
WINDOWS_TEST_PACKAGES=(icoutils unzip)
# The web program (scripts/web.sh): Debian's emscripten 3.1.6 with its own clang, lld and
# binaryen (node runs its tools); the build machine's compiler and TurboJPEG check the pictures
# before they are built in.
WEB_BUILD_PACKAGES=(emscripten cmake make g++ libturbojpeg0-dev)
# The browser stage (scripts/test-web.sh): chromium and firefox-esr for the tests, djpeg to
# decode the reference pictures and the browser's screenshots (cjpeg to code the tests' own
# pictures); node and npm drive them (installed with the browsers where no npm is on the PATH).
WEB_TEST_PACKAGES=(chromium firefox-esr libjpeg-turbo-progs)

# The pictures a build takes, from the environment, as CMake arguments in FRAMES_CMAKE_ARGS:
# CAROUSEL_FRAMES_DIR (24 ready pictures; default app/frames), or CAROUSEL_FRAMES_FROM (a model
# or a folder of photos, made into pictures by carousel-frames with CAROUSEL_FRAMES_OPTIONS).
# Each is passed even when empty, so a build folder follows the environment of each run.
# Installs what carousel-frames needs when it is to run.
frames_cmake_args() {
    FRAMES_CMAKE_ARGS=(-DCAROUSEL_FRAMES_DIR="${CAROUSEL_FRAMES_DIR:-$PWD/app/frames}"
        -DCAROUSEL_FRAMES_FROM="${CAROUSEL_FRAMES_FROM:-}"
        -DCAROUSEL_FRAMES_OPTIONS="${CAROUSEL_FRAMES_OPTIONS:-}")
    if [ -n "${CAROUSEL_FRAMES_FROM:-}" ]; then
        install_packages "${FRAMES_PACKAGES[@]}"
    fi
}

# The carousel-frames that the test stages make ready programs with, in FRAMES_COMMAND:
# CAROUSEL_FRAMES_COMMAND when it is given (the test command gives its g++ build's), or else one
# built here on its own, for this machine (build/frames-tool).
frames_command() {
    if [ -n "${CAROUSEL_FRAMES_COMMAND:-}" ]; then
        FRAMES_COMMAND=$CAROUSEL_FRAMES_COMMAND
        return 0
    fi
    install_packages "${FRAMES_PACKAGES[@]}"
    cmake -S tools/frames -B build/frames-tool -DCMAKE_BUILD_TYPE=Release >/dev/null
    nice -n 10 cmake --build build/frames-tool -j"$(nproc)" >/dev/null
    FRAMES_COMMAND=$PWD/build/frames-tool/carousel-frames
}

# Libraries built from Debian's source packages (a lean SDL2 for Linux, and the libraries for
# Windows) are kept here, outside the clone, and built again only when missing.
CAROUSEL_DEPS_DIR=${CAROUSEL_DEPS_DIR:-/var/cache/carousel-deps}

as_root() {
    if [ "$(id -u)" -ne 0 ]; then sudo "$@"; else "$@"; fi
}

# Waits for another apt or dpkg to finish instead of failing on its lock. Our own runs also take
# turns on a lock of ours: the test command installs ahead in the background while a stage may
# install, and `apt-get update` fails at once on the lock of apt's lists.
apt_get() {
    DEBIAN_FRONTEND=noninteractive as_root flock /var/lib/apt/carousel.lock \
        apt-get -o DPkg::Lock::Timeout=900 "$@"
}

install_packages() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    echo "Installing: ${missing[*]}"
    apt_get update
    apt_get install -y --no-install-recommends "${missing[@]}"
}

# Makes `apt-get source` work: a deb-src entry for every deb entry of Debian's archive that this
# machine already uses (same addresses, suites and keys), in one-line or deb822 lists, whatever
# their names. Does nothing when one is there.
enable_source_packages() {
    if grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        return 0
    fi
    local ours=/etc/apt/sources.list.d/carousel-sources
    local list
    for list in /etc/apt/sources.list.d/*.sources; do
        [ -f "$list" ] && [ "$list" != "$ours.sources" ] || continue
        # deb822: each stanza of type deb from Debian's own archive, as a deb-src stanza.
        awk 'BEGIN { RS=""; ORS="\n\n" } /Types: *deb/ && /debian/ { sub(/Types: *deb/, "Types: deb-src"); print }' \
            "$list"
    done | as_root tee "$ours.sources.new" >/dev/null
    for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$list" ] && [ "$list" != "$ours.list" ] || continue
        grep -E '^deb .*debian' "$list" | sed 's/^deb /deb-src /' || true
    done | as_root tee "$ours.list.new" >/dev/null
    if [ ! -s "$ours.sources.new" ] && [ ! -s "$ours.list.new" ]; then
        as_root rm -f "$ours.sources.new" "$ours.list.new"
        echo "carousel: no Debian archive found in the apt sources to take source packages from" >&2
        return 1
    fi
    local kind
    for kind in sources list; do
        if [ -s "$ours.$kind.new" ]; then
            as_root mv "$ours.$kind.new" "$ours.$kind"
        else
            as_root rm -f "$ours.$kind.new"
        fi
    done
    apt_get update
}

# Unpacks Debian's source package $1 into $2 (a folder outside the clone) unless it is there.
# It is unpacked aside first and moved in whole, so an interrupted run leaves no half a source.
fetch_source_package() {
    local package=$1 into=$2
    if [ -n "$(find "$into" -maxdepth 1 -type d -name "${package}-*" 2>/dev/null | head -n 1)" ]; then
        return 0
    fi
    install_packages dpkg-dev
    enable_source_packages
    # A deb-src entry made by someone else, whose lists were never fetched, lists nothing.
    if [ -z "$(apt-cache showsrc --only-source "$package" 2>/dev/null | head -n 1)" ]; then
        apt_get update
    fi
    local partial=$into/.partial-$package
    rm -rf "$partial"
    mkdir -p "$partial"
    (cd "$partial" && apt-get source --only-source "$package")
    mv "$partial"/* "$into"/
    rm -rf "$partial"
}

# SDL2 for the Linux program, built once from Debian's libsdl2 source package (the version
# libsdl2-dev has; its build needs nothing libsdl2-dev does not install) into
# $CAROUSEL_DEPS_DIR/linux: a static library with the X11 and Wayland video drivers and events
# only. No sound, game controllers or other video back ends: the program then loads about 20
# shared libraries at start instead of 54, a large part of its time to the first picture. The
# builds take it through CMAKE_PREFIX_PATH; a build without it links Debian's shared SDL2.
LINUX_SDL2_PREFIX=$CAROUSEL_DEPS_DIR/linux/prefix
build_linux_sdl2() {
    [ -e "$LINUX_SDL2_PREFIX/lib/libSDL2.a" ] && return 0
    install_packages "${BUILD_PACKAGES[@]}"
    local deps=$CAROUSEL_DEPS_DIR/linux
    echo "== building SDL2 for the program (once; kept in $deps)"
    fetch_source_package libsdl2 "$deps/src"
    local source
    source=$(find "$deps/src" -maxdepth 1 -type d -name 'libsdl2-*' | head -n 1)
    rm -rf "$deps/build"
    # X11 linked directly (the program talks to Xlib itself); Wayland's libraries loaded only
    # when its driver is used; libdecor off (the window has no decoration). D-Bus, IBus and
    # Fcitx stay: input methods work as with Debian's SDL2.
    cmake -S "$source" -B "$deps/build" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$LINUX_SDL2_PREFIX" -DSDL_SHARED=OFF -DSDL_STATIC=ON \
        -DSDL_STATIC_PIC=ON -DSDL_TEST=OFF -DSDL_AUDIO=OFF -DSDL_JOYSTICK=OFF -DSDL_HAPTIC=OFF \
        -DSDL_HIDAPI=OFF -DSDL_SENSOR=OFF -DSDL_POWER=OFF -DSDL_KMSDRM=OFF -DSDL_OFFSCREEN=OFF \
        -DSDL_DUMMYVIDEO=OFF -DSDL_VULKAN=OFF -DSDL_X11_SHARED=OFF -DSDL_WAYLAND_SHARED=ON \
        -DSDL_WAYLAND_LIBDECOR=OFF >"$deps/build.log" 2>&1 ||
        { tail -n 30 "$deps/build.log" >&2; return 1; }
    nice -n 10 cmake --build "$deps/build" -j"$(nproc)" >>"$deps/build.log" 2>&1 ||
        { tail -n 30 "$deps/build.log" >&2; return 1; }
    cmake --install "$deps/build" >>"$deps/build.log" 2>&1
    rm -rf "$deps/build"
}

# This machine's own Debian sources (deb822 or one-line), for mmdebstrap to make a clean Debian
# root from, without the deb-src entries an earlier run of ours may have added: a stage adds
# those itself where it needs them. Sets CLEAN_ROOT_SOURCES (files written into the folder $1)
# and CLEAN_ROOT_APT_OPTIONS (mmdebstrap's options: only the settings about reaching the
# archive, such as proxies or a snapshot's dates, not this machine's choices about caches or
# languages).
clean_root_sources() {
    local work=$1 list
    local sources=$work/sources.list
    : >"$sources"
    for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$list" ] && grep -E '^deb ' "$list" >>"$sources" || true
    done
    CLEAN_ROOT_SOURCES=()
    for list in /etc/apt/sources.list.d/*.sources; do
        # deb822 lists, whatever their names; not the deb-src list enable_source_packages adds.
        [ -f "$list" ] && [ "$(basename "$list")" != carousel-sources.sources ] || continue
        cp "$list" "$work/$(basename "$list")"
        CLEAN_ROOT_SOURCES+=("$work/$(basename "$list")")
    done
    [ -s "$sources" ] && CLEAN_ROOT_SOURCES+=("$sources")
    if [ ${#CLEAN_ROOT_SOURCES[@]} -eq 0 ]; then
        echo "carousel: no Debian sources found on this machine to make a clean root from" >&2
        return 1
    fi
    grep -hE '^[[:space:]]*Acquire::((https?|ftp)::|Check-Valid-Until|Check-Date)' \
        /etc/apt/apt.conf /etc/apt/apt.conf.d/* 2>/dev/null >"$work/apt.conf" || true
    CLEAN_ROOT_APT_OPTIONS=()
    [ -s "$work/apt.conf" ] && CLEAN_ROOT_APT_OPTIONS+=(--aptopt="$work/apt.conf")
    return 0
}

# Ends every process still running in the root $1 (a Wine server, an Xvfb) and takes its mounts
# down, so that the root can go.
release_clean_root() {
    local root=$1 pid mount_point
    for pid in $(ls /proc | grep -E '^[0-9]+$'); do
        if [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$root" ]; then kill -9 "$pid" 2>/dev/null || true; fi
    done
    sleep 1
    for mount_point in $(awk -v root="$root" 'index($2, root) == 1 { print $2 }' /proc/mounts | sort -r); do
        umount -l "$mount_point" 2>/dev/null || true
    done
}
