#!/usr/bin/env bash
# A ready program for another target made from a user's own source, by carousel-frames
# --program from the viewer its stage built already (no viewer is built again): the page
# (--program=web, from scripts/web.sh's page) or the .exe (--program=windows, from the
# stripped carousel.exe of scripts/windows.sh's zip) from 24 photos made here, or, with the
# installed .deb, the Linux program (--program=linux, from /usr/bin/carousel, by the installed
# carousel-frames) from a 3-D model (Debian's textured spider, an OBJ with its MTL and texture).
# The 24 pictures are made from the same source; the program must carry them and not the
# built-in ones (the .exe and the Linux program in their bytes, the page in its files); the
# Linux program must paint all 24 on a private Xvfb, pixel for pixel, and end on Escape, and the
# page must paint all 24 in Chromium (tests/web/painted_pictures.test.mjs).
# Usage: frames_from_cross_test.sh web|windows|debian WORK_DIR   (run from the clone's root)
# For web and windows, CAROUSEL_FRAMES_COMMAND names the carousel-frames to run (without it
# one is built); CAROUSEL_WEB_BUILD_DIR and CAROUSEL_WINDOWS_BUILD are the stages' build folders.
set -uo pipefail
target=$1
work=$(mkdir -p "$2" && cd "$2" && pwd)
. scripts/packages.sh
. tests/build/made_program_checks.sh
# ImageMagick makes the photos; Xvfb, xdotool, ImageMagick and djpeg check a Linux program.
install_packages imagemagick libjpeg-turbo-progs xvfb xauth xdotool
version=$(sed -n 's/^project(carousel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
usage="usage: frames_from_cross_test.sh web|windows|debian WORK_DIR"
painted=

# The viewers the command takes, where it looks for them (--viewers).
viewers=$work/viewers
rm -rf "$viewers" && mkdir -p "$viewers"
case $target in
web)
    kind=web made=$work/page
    ln -s "$PWD/${CAROUSEL_WEB_BUILD_DIR:-build/web}/page" "$viewers/web"
    ;;
windows)
    kind=windows made=$work/program.exe
    ln -s "$PWD/${CAROUSEL_WINDOWS_BUILD:-build/windows}/package/carousel-$version-windows-x86_64/carousel.exe" \
        "$viewers/carousel.exe"
    ;;
debian) kind=linux made=$work/program ;;
*) echo "$usage"; exit 2 ;;
esac
if [ "$target" = debian ]; then
    command=(/usr/bin/carousel-frames)  # the installed one, with its own viewers
    install_packages assimp-testmodels
    source=/usr/share/assimp/models/OBJ/spider.obj
else
    frames_command
    command=("$FRAMES_COMMAND" --viewers="$viewers")
    make_test_photos "$work/photos"
    source=$work/photos
fi

rm -rf "$work/pictures" "$made"
"${command[0]}" "$source" "$work/pictures" || { echo "FAIL: the pictures from $source"; exit 1; }
"${command[@]}" --program="$kind" "$source" "$made" || { echo "FAIL: the $kind program from $source"; exit 1; }
carries_pictures "$made" "$work/pictures" || exit 1
if [ "$kind" = web ]; then
    # The made page, served and opened in Chromium, paints each of its 24 pictures: the browser
    # stage's test of the built page, run on this page and the pictures made for it.
    install_packages chromium
    if ! command -v npm >/dev/null; then install_packages nodejs npm; fi
    [ -d tests/web/node_modules/playwright-core ] ||
        (cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
    CAROUSEL_PAGE_DIR=$made CAROUSEL_FRAMES_DIR=$work/pictures \
        node --test tests/web/painted_pictures.test.mjs >"$work/painted.log" 2>&1 ||
        { cat "$work/painted.log"; echo "FAIL: the page made in $made does not paint its 24 pictures"; exit 1; }
    painted=" and paints all 24 in Chromium"
fi
if [ "$kind" = linux ]; then
    xvfb_pid=
    trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null' EXIT
    rm -f "$work/displayfd" && mkfifo "$work/displayfd"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/displayfd" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    read -r display_number <"$work/displayfd"
    export DISPLAY=:$display_number
    shows_pictures "$work/pictures" env -u WAYLAND_DISPLAY "$made" || exit 1
    painted=" and paints all 24"
fi
rm -rf "$work"
echo "ok: the $kind program made by carousel-frames --program from its source carries its pictures${painted}"
