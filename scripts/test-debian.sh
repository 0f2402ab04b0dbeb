#!/usr/bin/env bash
# The Debian package: builds it (scripts/debian.sh, which takes the Windows and web viewers named
# by CAROUSEL_WINDOWS_VIEWER and CAROUSEL_WEB_VIEWER, or builds them), checks it with lintian
# (no error, no warning), installs it with apt-get, checks what it installed, runs the installed
# program on a private Xvfb until Escape (status 0), makes a ready Linux program from a 3-D
# model with the installed carousel-frames (it must carry and paint the pictures made), and
# removes the package again, checking that none of its files is left. Fails when a check fails.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
install_packages "${BUILD_PACKAGES[@]}" lintian xvfb xauth xdotool desktop-file-utils file

started=$SECONDS
bash scripts/debian.sh
version=$(sed -n 's/^project(carousel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb=dist/carousel_${version}_amd64.deb

echo "== debian: lintian"
lintian --fail-on error,warning "$deb"

echo "== debian: install"
apt_get install -y "./$deb"
installed=$(dpkg-query -L carousel)
desktop-file-validate /usr/share/applications/carousel.desktop
test -s /usr/share/man/man1/carousel.1.gz
test -s /usr/share/icons/hicolor/256x256/apps/carousel.png
test -s /usr/share/man/man1/carousel-frames.1.gz
test -x /usr/bin/carousel-frames
# The viewers carousel-frames fills besides the program itself: data, not programs of this
# machine.
[ "$(stat -c %a /usr/lib/carousel/carousel.exe)" = 644 ] ||
    { echo "FAILED: /usr/lib/carousel/carousel.exe is not data (mode 0644)" >&2; exit 1; }
file -b /usr/lib/carousel/carousel.exe | grep -q '^PE32+ executable (GUI) x86-64' ||
    { echo "FAILED: /usr/lib/carousel/carousel.exe is not a 64-bit Windows GUI program" >&2; exit 1; }
test -s /usr/lib/carousel/web/index.html
if find /usr/lib/carousel -type f ! -perm 0644 | grep .; then
    echo "FAILED: files of /usr/lib/carousel above are not data (mode 0644)" >&2
    exit 1
fi

echo "== debian: the installed program on Xvfb, ended by Escape"
work=$(mktemp -d)
xvfb_pid=
program_pid=
cleanup() {
    [ -n "$program_pid" ] && kill -9 "$program_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/displayfd" 2>"$work/xvfb.log" &
xvfb_pid=$!
read -r display_number <"$work/displayfd"
export DISPLAY=:$display_number
env -u WAYLAND_DISPLAY /usr/bin/carousel 2>"$work/stderr" &
program_pid=$!
xdotool search --sync --onlyvisible --name 'ESC to Quit' >/dev/null &
search_pid=$!
for _ in $(seq 150); do kill -0 "$search_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$search_pid" 2>/dev/null; then
    kill "$search_pid"
    echo "FAILED: no window of the installed program within 15 s" >&2
    exit 1
fi
sleep 1  # the pictures loaded and playing
xdotool key Escape
status=0
for _ in $(seq 100); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
wait "$program_pid" || status=$?
program_pid=
if [ "$status" -ne 0 ]; then
    echo "FAILED: the installed program ended with status $status after Escape:" >&2
    cat "$work/stderr" >&2
    exit 1
fi
echo "ended with status 0"

echo "== debian: a ready Linux program made from a 3-D model by the installed carousel-frames"
bash tests/build/frames_from_cross_test.sh debian build/deb-program

echo "== debian: remove"
apt_get remove --purge -y carousel
left=0
while IFS= read -r path; do
    # Folders such as /usr/bin belong to other packages too; files and links are the package's.
    if [ -e "$path" ] && [ ! -d "$path" ] || [ -L "$path" ]; then
        echo "FAILED: left behind: $path" >&2
        left=1
    fi
done <<<"$installed"
[ ! -e /usr/share/doc/carousel ] || { echo "FAILED: left behind: /usr/share/doc/carousel" >&2; left=1; }
if dpkg-query -W -f='${Status}' carousel 2>/dev/null | grep -q installed; then
    echo "FAILED: dpkg still lists carousel" >&2
    left=1
fi
[ "$left" -eq 0 ] || exit 1
echo "== debian: all done in $((SECONDS - started)) s"
