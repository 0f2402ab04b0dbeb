#!/usr/bin/env bash
# Builds the Debian package dist/carousel_<version>_amd64.deb: the program, its desktop entry
# and icon, the manual pages carousel(1) and carousel-frames(1), carousel-frames, and the
# viewers it fills besides the program: the Windows program and the web page's files, as data
# in /usr/lib/carousel/. Its dependencies are worked out from the libraries the two programs
# link (dpkg-shlibdeps). CAROUSEL_DEB_BUILD sets the build folder (default build/deb),
# CAROUSEL_DIST_DIR the package's folder (default dist).
# CAROUSEL_WINDOWS_VIEWER names a carousel.exe that scripts/windows.sh built (the stripped one
# its zip holds, build/windows/package/carousel-<version>-windows-x86_64/carousel.exe), and
# CAROUSEL_WEB_VIEWER a page folder that scripts/web.sh built (build/web/page); each one not
# given is built here by that script first.
# CAROUSEL_FRAMES_DIR builds in 24 pictures of your own, CAROUSEL_FRAMES_FROM pictures made from
# a model or photos (with CAROUSEL_FRAMES_OPTIONS).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
# carousel-frames is built and installed with the program: what it needs to build.
install_packages "${BUILD_PACKAGES[@]}" libvips-dev libassimp-dev libembree-dev libssl-dev dpkg-dev \
    libavformat-dev libavcodec-dev libswscale-dev libavutil-dev libopencv-video-dev \
    libopencv-calib3d-dev libopencv-imgproc-dev libopencv-features2d-dev
build_linux_sdl2

version=$(sed -n 's/^project(carousel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

# The viewers carousel-frames fills for Windows and the web, built once by their own scripts.
windows_viewer=${CAROUSEL_WINDOWS_VIEWER:-}
if [ -z "$windows_viewer" ]; then
    bash scripts/windows.sh
    windows_viewer=${CAROUSEL_WINDOWS_BUILD:-build/windows}/package/carousel-$version-windows-x86_64/carousel.exe
fi
web_viewer=${CAROUSEL_WEB_VIEWER:-}
if [ -z "$web_viewer" ]; then
    bash scripts/web.sh
    web_viewer=${CAROUSEL_WEB_BUILD_DIR:-build/web}/page
fi
[ -f "$windows_viewer" ] || { echo "debian.sh: $windows_viewer: no such Windows program" >&2; exit 1; }
[ -f "$web_viewer/index.html" ] || { echo "debian.sh: $web_viewer: no web page (index.html) in it" >&2; exit 1; }
build=${CAROUSEL_DEB_BUILD:-build/deb}
# The package's tree, where dpkg-shlibdeps expects it: debian/<package> beside debian/control.
package_root=$build/package
stage=$package_root/debian/carousel
jobs=$(nproc)

# Debian's hardening flags, as a package built by Debian's own tools would have.
frames_cmake_args
cmake -S . -B "$build" "${FRAMES_CMAKE_ARGS[@]}" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DCAROUSEL_BUILD_TESTS=OFF -DCAROUSEL_FRAMES_TOOL=ON -DCAROUSEL_WERROR=ON -DCMAKE_PREFIX_PATH="$LINUX_SDL2_PREFIX" \
    -DCAROUSEL_WINDOWS_VIEWER="$(realpath "$windows_viewer")" -DCAROUSEL_WEB_VIEWER="$(realpath "$web_viewer")" \
    -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
nice -n 10 cmake --build "$build" -j"$jobs"
rm -rf "$package_root"
DESTDIR=$(realpath -m "$stage") cmake --install "$build" --strip
strip --remove-section=.comment --remove-section=.note "$stage/usr/bin/carousel" \
    "$stage/usr/bin/carousel-frames"

doc=$stage/usr/share/doc/carousel
mkdir -p "$doc" "$stage/usr/share/man/man1"
cp packaging/debian/copyright "$doc/copyright"
# A catalogue on a cluster: the Slurm job array and the Kubernetes Indexed Job (docs/catalogue.md).
mkdir -p "$doc/cluster"
cp packaging/cluster/carousel-batch.sbatch packaging/cluster/carousel-batch-job.yaml "$doc/cluster/"
sed "s/@VERSION@/$version/" packaging/debian/changelog | gzip -9n >"$doc/changelog.gz"
for page in carousel carousel-frames; do
    sed "s/@VERSION@/$version/" "packaging/debian/$page.1" | gzip -9n \
        >"$stage/usr/share/man/man1/$page.1.gz"
done

rm -f "$package_root/debian/control"
printf 'Source: carousel\n\nPackage: carousel\nArchitecture: amd64\n' >"$package_root/debian/control"
# Depends: the libraries the two programs link (carousel-frames: libvips, Assimp, Embree,
# FFmpeg's libraries, OpenCV, OpenSSL's libcrypto). SDL2
# loads Wayland's libraries, EGL and D-Bus only where they are used: control.in recommends them.
depends=$(cd "$package_root" && dpkg-shlibdeps -O debian/carousel/usr/bin/carousel \
    debian/carousel/usr/bin/carousel-frames | sed -n 's/^shlibs:Depends=//p')

find "$stage" -type d -exec chmod 0755 {} +
find "$stage" -type f -exec chmod 0644 {} +
chmod 0755 "$stage/usr/bin/carousel" "$stage/usr/bin/carousel-frames"
mkdir -p "$stage/DEBIAN"
(cd "$stage" && find usr -type f -printf '%P\n' | sort | sed 's|^|usr/|' | xargs md5sum) \
    >"$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/md5sums"
installed_kib=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@INSTALLED_SIZE@/$installed_kib/" \
    -e "s/@DEPENDS@/$depends/" packaging/debian/control.in >"$stage/DEBIAN/control"

dist=${CAROUSEL_DIST_DIR:-dist}
mkdir -p "$dist"
deb=$dist/carousel_${version}_amd64.deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb"
echo "Built $deb (depends: $depends)"
