#!/usr/bin/env bash
# The Windows build under Wine: builds carousel.exe and its zip (scripts/windows.sh), runs the
# cross-built core and app tests under Wine, the pause benchmark under Wine, and the real
# carousel.exe under Wine on private Xvfb servers (tests/wine); then makes a ready .exe from
# photos with carousel-frames --program=windows from that carousel.exe, which must carry the
# pictures made (tests/build/frames_from_cross_test.sh).
# Fails when a test fails.
# Usage: test-windows.sh [--build-only]   (--build-only: installs and builds what the tests need,
# and runs none; the test command runs it ahead, in the background)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
# FRAMES_PACKAGES: carousel-frames, which makes a .exe of its own from the one built here.
install_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${FRAMES_PACKAGES[@]}" \
    "${WINDOWS_TEST_PACKAGES[@]}"

started=$SECONDS
bash scripts/windows.sh
windows_build=${CAROUSEL_WINDOWS_BUILD:-build/windows}
exe=$windows_build/app/carousel.exe
# The Linux side of the tests under Wine: the window tests, which drive carousel.exe on Xvfb,
# and carousel-frames with the icon maker, which make a .exe of their own from it. Those two
# come from CAROUSEL_FRAMES_BUILD, a native build of this clone that has them (the test
# command's g++ build), or else are built here.
host_build=build/wine-host
frames_build=${CAROUSEL_FRAMES_BUILD:-$host_build}
host_targets=(wine_window_tests wine_pump_tests)
[ -n "${CAROUSEL_FRAMES_BUILD:-}" ] || host_targets+=(carousel-frames make_icon)
cmake -S . -B "$host_build" -DCMAKE_BUILD_TYPE=Release -DCAROUSEL_WERROR=ON \
    -DCAROUSEL_BUILD_TESTS=ON -DCAROUSEL_FRAMES_TOOL=ON -DCAROUSEL_WINDOWS_EXE="$PWD/$exe"
cmake --build "$host_build" -j"$(nproc)" --target "${host_targets[@]}"
echo "== windows: build $((SECONDS - started)) s"
[ "${1:-}" = --build-only ] && exit 0

# The Wine prefix scripts/windows.sh made afresh for this run in the build folder (not shared
# with another clone's runs: see there), and one Wine server for it, ended whatever happens.
WINEPREFIX=$(cd "$windows_build" && pwd)/wineprefix
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
end_wine() { wineserver -k 2>/dev/null || true; }
trap end_wine EXIT
wineserver -k 2>/dev/null || true  # a server left from an earlier run would refuse -p
wineserver -p
# Wine's own services start here, once, with nothing of ours open: started by a test, they
# would keep its output pipe open for as long as the server runs. wineboot also opens the
# Windows desktop without a display, and a window made in the second or so before that desktop
# closes gets no display driver ("cannot create the window"): the window tests come long after.
cmake/wine-run.sh wineboot --init </dev/null >/dev/null 2>&1

echo "== windows: what carousel.exe is made of"
problems=0
check() {  # check WHAT COMMAND...: runs COMMAND, says WHAT failed if it does
    local what=$1
    shift
    if ! "$@"; then echo "FAILED: $what" >&2; problems=$((problems + 1)); fi
}
objdump=x86_64-w64-mingw32-objdump
check "a GUI program (no console window)" grep -q 'Subsystem.*Windows GUI' <($objdump -p "$exe")
# Static: it may import only DLLs that every Windows has.
only_system_dlls() {
    local dll
    for dll in $($objdump -p "$exe" | sed -n 's/.*DLL Name: //p' | tr 'A-Z' 'a-z'); do
        case $dll in
        advapi32.dll | gdi32.dll | imm32.dll | kernel32.dll | msvcrt.dll | ole32.dll | \
            oleaut32.dll | setupapi.dll | shell32.dll | user32.dll | version.dll | winmm.dll) ;;
        *) echo "carousel.exe needs $dll" >&2 && return 1 ;;
        esac
    done
}
check "needs only the system's DLLs" only_system_dlls
resources=$(wrestool -l "$exe")
check "an icon in the program" grep -q 'type=group_icon' <<<"$resources"
check "version information in the program" grep -q 'type=version' <<<"$resources"
check "the icon at 256, 64, 32 and 16 pixels" \
    test "$(icotool -l "$windows_build/app/carousel.ico" | grep -c -- '--bit-depth=32')" -eq 4
version=$(sed -n 's/^project(carousel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
zip_list=$(unzip -Z1 "dist/carousel-$version-windows-x86_64.zip")
check "the zip holds the program and its read-me" test "$zip_list" = \
    "$(printf 'carousel-%s-windows-x86_64/\ncarousel-%s-windows-x86_64/carousel.exe\ncarousel-%s-windows-x86_64/README.txt' "$version" "$version" "$version")"
[ "$problems" -eq 0 ] || exit 1

echo "== windows: core, app and picture tests, cross-built, under Wine"
ctest --test-dir "$windows_build" --output-on-failure -j2

echo "== windows: the pause under Wine"
cmake/wine-run.sh "$windows_build/bench/pause_bench.exe"

echo "== windows: carousel.exe under Wine on Xvfb"
# Each test runs once: a test that fails now and then is a fault to find, not to run again.
ctest --test-dir "$host_build" --output-on-failure -L wine

echo "== windows: a .exe made by carousel-frames --program=windows"
bash tests/wine/made_exe_test.sh "$host_build" "$exe" "$host_build/made_exe" "$frames_build"

echo "== windows: a ready carousel.exe made from photos (carousel-frames --program=windows)"
CAROUSEL_FRAMES_COMMAND=${CAROUSEL_FRAMES_COMMAND:-$(realpath "$frames_build")/tools/frames/carousel-frames} \
    bash tests/build/frames_from_cross_test.sh windows build/windows-program
echo "== windows: all done in $((SECONDS - started)) s"
