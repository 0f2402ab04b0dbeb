#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what lands there: the program starts from
# another folder and ends on Escape with status 0, the desktop entry validates, the icon is a PNG,
# carousel-frames is beside the program and makes a ready program from it, and says in one line
# which other viewer it lacks.
# Usage: install_test.sh BUILD_DIR
set -uo pipefail

# The program is run by a second copy of this script under xvfb-run.
if [ "$1" = "--inside-xvfb" ]; then
    cd /
    "$2/bin/carousel" &
    pid=$!
    if ! timeout 30 xdotool search --sync --name "Use: SpaceBar" >/dev/null; then
        echo "the installed program showed no window"; kill "$pid"; exit 1
    fi
    xdotool key Escape
    timeout 30 tail --pid="$pid" -f /dev/null || kill -9 "$pid"
    wait "$pid"
    exit
fi

build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$prefix" || { echo "FAIL: install"; exit 1; }

[ -x "$prefix/bin/carousel" ] || fail "bin/carousel is missing"
[ -x "$prefix/bin/carousel-frames" ] || fail "bin/carousel-frames is missing"
# The Windows and web viewers only when the build was given them (CAROUSEL_WINDOWS_VIEWER,
# CAROUSEL_WEB_VIEWER; the Debian package's stage checks that case).
[ ! -e "$prefix/lib/carousel" ] || fail "lib/carousel was installed, though no viewer was given"
# The installed carousel-frames finds the program beside itself, and names each viewer it lacks
# in one line.
pictures=$(cd "$(dirname "$0")/../../app/frames" && pwd)
"$prefix/bin/carousel-frames" --program=linux "$pictures" "$prefix/made" && [ -x "$prefix/made" ] ||
    fail "the installed carousel-frames made no Linux program from bin/carousel"
for kind in windows web; do
    if output=$("$prefix/bin/carousel-frames" --program=$kind "$pictures" "$prefix/made-$kind" 2>&1); then
        fail "--program=$kind worked with no $kind viewer installed"
    elif [ "$(wc -l <<<"$output")" -ne 1 ] || [[ "$output" != "carousel-frames: "*"viewer is missing"* ]]; then
        fail "--program=$kind without its viewer did not say so in one line: $output"
    fi
done
desktop-file-validate "$prefix/share/applications/carousel.desktop" || fail "desktop entry does not validate"
icon="$prefix/share/icons/hicolor/256x256/apps/carousel.png"
if [ "$(head -c 8 "$icon" 2>/dev/null | od -An -tx1 | tr -d ' \n')" != "89504e470d0a1a0a" ]; then
    fail "the icon is missing or not a PNG"
fi
xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" bash "$0" --inside-xvfb "$prefix" ||
    fail "the installed program did not end on Escape with status 0"

echo "$failures failed"
[ "$failures" -eq 0 ]
