#!/usr/bin/env bash
# A new user's machine with only the Debian package: makes a clean Debian 12 root (mmdebstrap
# minbase; packages come from this machine's apt cache where it has them), installs the .deb
# there with `apt-get install ./carousel_<version>_amd64.deb`, checks that the root has no C or
# C++ compiler (`command -v cc c++ gcc clang` all fail), and makes, with the installed
# carousel-frames, the pictures and all three ready programs (--program=linux, windows, web)
# from a glTF model (Debian's textured box, with its .bin and texture) and from a folder of
# photos. Each program made must carry the 24 pictures made from its source; each Linux program,
# run in the root on a private Xvfb of this machine, must paint all 24 pixel for pixel and end
# on Escape. Fails when a check fails. Needs root.
# Usage: test-clean-root.sh [DEB]   (default: dist/carousel_<version>_amd64.deb, made by
# scripts/debian.sh). CAROUSEL_CLEAN_ROOT_DIR sets the work folder (default
# /var/tmp/carousel-clean-root); the root is made anew in it and removed after.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh

[ "$(id -u)" -eq 0 ] || { echo "test-clean-root.sh: run it as root (it makes a Debian root)" >&2; exit 1; }
version=$(sed -n 's/^project(carousel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb=$(realpath "${1:-dist/carousel_${version}_amd64.deb}")
[ -f "$deb" ] || { echo "test-clean-root.sh: $deb: no such package (scripts/debian.sh makes it)" >&2; exit 1; }
# mmdebstrap makes the root, mount lends it this machine's files; Xvfb, xdotool, ImageMagick
# and djpeg check the programs made; the model and the photos come from here.
install_packages mmdebstrap mount xvfb xauth xdotool imagemagick libjpeg-turbo-progs assimp-testmodels
. tests/build/made_program_checks.sh

work=${CAROUSEL_CLEAN_ROOT_DIR:-/var/tmp/carousel-clean-root}
root=$work/root
archives=/var/cache/apt/archives
started=$SECONDS
xvfb_pid=
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    [ -d "$root" ] || return 0
    release_clean_root "$root"
    rm -rf --one-file-system "$root"
}
trap cleanup EXIT
mkdir -p "$work"
if [ -d "$root" ]; then release_clean_root "$root"; rm -rf --one-file-system "$root"; fi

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

mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"
mount --bind "$archives" "$root$archives"
mkdir -p /tmp/.X11-unix "$root/tmp/.X11-unix" && chmod 1777 /tmp/.X11-unix
mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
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

echo "== clean root: the three programs from a glTF model and from photos"
mkdir -p "$root/work/box"
cp /usr/share/assimp/models/glTF2/BoxTextured-glTF/* "$root/work/box/"
make_test_photos "$root/work/photos"
failures=0
for source in box/BoxTextured.gltf photos; do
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
echo "all six carry their pictures"

echo "== clean root: the Linux programs made there, run there on Xvfb"
mkfifo "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/displayfd" 2>"$work/xvfb.log" &
xvfb_pid=$!
read -r display_number <"$work/displayfd"
rm -f "$work/displayfd"
export DISPLAY=:$display_number
for name in BoxTextured photos; do
    if shows_pictures "$root/work/pictures-$name" \
        env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DISPLAY="$DISPLAY" chroot "$root" "/work/$name-linux"; then
        echo "ok: $name-linux painted all 24 pictures and ended on Escape"
    else
        failures=$((failures + 1))
    fi
done
[ "$failures" -eq 0 ] || exit 1
echo "== clean root: passed in $((SECONDS - started)) s"
