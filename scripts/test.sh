#!/usr/bin/env bash
# Installs everything the tests need, builds, and runs every test: with g++ and with clang++
# (warnings are errors in both), then the core and a session of the program under
# AddressSanitizer and UndefinedBehaviorSanitizer, then a soak of the program, a storm of
# starts, each platform's own stage, the .deb alone on a clean Debian root, and the benchmarks.
# The window tests start their own Xvfb servers. Each stage installs what it uses, so any of
# them also runs alone; the time of each is printed at the end, also when one fails.
# What the later stages build and install is made ahead, in the background, while the window
# tests of the earlier stages mostly wait on their timers (see "Made ahead" below).
# CAROUSEL_SOAK_SECONDS sets the soak's length (default 60), CAROUSEL_STORM_STARTS the storm's
# (default 300).
#
# bash scripts/test.sh --quick is the check for every day: the g++ build and its core, app,
# picture, window and carousel-frames tests, then the core, app and session tests under the
# sanitizers; nothing is made ahead. On a machine that ran the whole command once it takes
# minutes (docs/testing.md gives the figures).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh

quick=0
case "${1:-}" in
    "") ;;
    --quick) quick=1 ;;
    *) echo "usage: bash scripts/test.sh [--quick]" >&2; exit 2 ;;
esac

stage_names=()
stage_times=()
stage_name=
stage_started=$SECONDS
all_started=$SECONDS
# Ends the stage that runs, if any, and starts the one named $1.
stage() {
    end_stage
    stage_name=$1
    stage_started=$SECONDS
    echo "== $stage_name"
}
end_stage() {
    [ -n "$stage_name" ] || return 0
    stage_names+=("$stage_name")
    stage_times+=($((SECONDS - stage_started)))
    stage_name=
}
print_stage_times() {
    local status=$?
    [ "$status" -eq 0 ] || stage_name="$stage_name (FAILED)"
    end_stage
    echo "== stage times"
    local i
    for i in "${!stage_names[@]}"; do
        printf '%-44s %6d s\n' "${stage_names[$i]}" "${stage_times[$i]}"
    done
    printf '%-44s %6d s\n' total "$((SECONDS - all_started))"
    print_made_ahead
    end_made_ahead
}
trap print_stage_times EXIT

# Made ahead: what the later stages install and build is made in the background, by the same
# commands their stages run, at idle priority (SCHED_IDLE: a CPU goes to it only when nothing
# else wants it, so the tests in the foreground keep their timing). Two lanes, each one part
# after another: the packages of the desktops, Windows, the web and the benchmarks' peers (mostly
# downloading and unpacking), and the builds: clang++, the sanitizers, the Windows and web
# viewers, the Debian package. A stage waits for its part (await_ahead) and then runs its own
# commands, which find the work done. Each part's output goes to build/ahead/PART.log.
ahead_dir=build/ahead
ahead_parts=("desktops' packages" "Windows' packages" "web's packages" "benchmarks' packages"
    clang++ sanitizers Windows web "Debian package")
ahead_pids=()
# run_ahead PART COMMAND...: runs COMMAND, and records its status and time for await_ahead.
run_ahead() {
    local part=$1 started=$SECONDS status=0
    shift
    "$@" >"$ahead_dir/$part.log" 2>&1 </dev/null || status=$?
    echo "$status $((SECONDS - started))" >"$ahead_dir/$part.status"
    return "$status"
}
# start_ahead LANE: runs the function LANE in the background at idle priority, in a process
# group of its own, so that it can be ended whole.
start_ahead() {
    set -m
    (chrt --idle --pid 0 "$BASHPID" && "$1") &
    ahead_pids+=($!)
    set +m
}
# True while a lane still runs.
ahead_running() {
    local pid
    for pid in "${ahead_pids[@]}"; do
        if kill -0 "$pid" 2>/dev/null; then return 0; fi
    done
    return 1
}
# await_ahead PART: waits until PART is made; fails, with the end of its log, when it failed or
# was not made.
await_ahead() {
    local part=$1 status seconds
    while [ ! -f "$ahead_dir/$part.status" ]; do
        if ! ahead_running; then
            echo "FAILED: $part was not made ahead: an earlier part failed (see $ahead_dir)" >&2
            return 1
        fi
        sleep 1
    done
    read -r status seconds <"$ahead_dir/$part.status"
    if [ "$status" -ne 0 ]; then
        tail -n 40 "$ahead_dir/$part.log" >&2
        echo "FAILED: $part, made ahead (status $status; log: $ahead_dir/$part.log)" >&2
        return 1
    fi
    echo "($part made ahead in $seconds s)"
}
print_made_ahead() {
    local part status seconds
    [ "$quick" -eq 0 ] && [ -d "$ahead_dir" ] || return 0
    echo "== made ahead, in the background at idle priority"
    for part in "${ahead_parts[@]}"; do
        if [ -f "$ahead_dir/$part.status" ]; then
            read -r status seconds <"$ahead_dir/$part.status"
            printf '%-44s %6d s%s\n' "$part" "$seconds" "$([ "$status" -eq 0 ] || echo " (FAILED)")"
        fi
    done
}
# Ends what still runs ahead (a stage failed): each lane's whole process group, and the Wine
# server the Windows build may have left.
end_made_ahead() {
    local pid
    for pid in "${ahead_pids[@]}"; do kill -- -"$pid" 2>/dev/null || true; done
    [ ${#ahead_pids[@]} -eq 0 ] || WINEPREFIX=$PWD/build/windows/wineprefix wineserver -k 2>/dev/null || true
}

stage "packages"
# FRAMES_PACKAGES: carousel-frames and its tests (photos, the command, the bounded fuzz run of
# the clang++ stage) run in the g++ and clang++ stages' ctest.
install_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${FRAMES_PACKAGES[@]}" \
    "${FRAMES_TEST_PACKAGES[@]}"

stage "SDL2 for Linux"
build_linux_sdl2  # before anything runs ahead: it may update apt's lists, which waits for them

[ "$quick" -eq 1 ] || { rm -rf "$ahead_dir" && mkdir -p "$ahead_dir"; }
packages_ahead() {
    run_ahead "desktops' packages" install_packages "${DESKTOP_PACKAGES[@]}" &&
        run_ahead "Windows' packages" install_packages "${WINDOWS_PACKAGES[@]}" \
            "${WINDOWS_TEST_PACKAGES[@]}" &&
        run_ahead "web's packages" install_web_packages &&
        run_ahead "benchmarks' packages" install_packages "${BENCH_PACKAGES[@]}"
}
install_web_packages() {
    install_packages "${WEB_BUILD_PACKAGES[@]}" "${WEB_TEST_PACKAGES[@]}" &&
        { command -v npm >/dev/null || install_packages nodejs npm; }
}

jobs=$(nproc)
version=$(sed -n 's/^project(carousel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# The Debian package takes copies of the Windows and web viewers made ahead, as they are: their
# own stages build them again in place (up to date, but the package folder is made anew) while
# the package is built.
viewers=$ahead_dir/viewers

# build_with COMPILER: configures and builds build/COMPILER (the whole project: a missing
# library of the tests or of carousel-frames is an error here, not a part left out).
build_with() {
    cmake -S . -B "build/$1" -DCMAKE_BUILD_TYPE=Release -DCAROUSEL_WERROR=ON \
        -DCAROUSEL_BUILD_TESTS=ON -DCAROUSEL_FRAMES_TOOL=ON \
        -DCMAKE_CXX_COMPILER="$1" -DCMAKE_PREFIX_PATH="$LINUX_SDL2_PREFIX" &&
        cmake --build "build/$1" -j"$jobs"
}
# The core, the app's unit tests and the program under AddressSanitizer and UBSan.
build_sanitized() {
    cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCAROUSEL_WERROR=ON \
        -DCAROUSEL_BUILD_TESTS=ON \
        -DCAROUSEL_SANITIZE=ON -DCMAKE_CXX_COMPILER=g++ -DCMAKE_PREFIX_PATH="$LINUX_SDL2_PREFIX" &&
        cmake --build build/sanitize -j"$jobs" --target core_tests app_unit_tests carousel
}
build_windows() {
    bash scripts/test-windows.sh --build-only && mkdir -p "$viewers" &&
        cp "build/windows/package/carousel-$version-windows-x86_64/carousel.exe" "$viewers/"
}
build_web() {
    bash scripts/web.sh && rm -rf "$viewers/web" && cp -r build/web/page "$viewers/web"
}
build_debian_package() {
    CAROUSEL_WINDOWS_VIEWER=$viewers/carousel.exe CAROUSEL_WEB_VIEWER=$viewers/web bash scripts/debian.sh
}
builds_ahead() {
    run_ahead clang++ build_with clang++ &&
        run_ahead sanitizers build_sanitized &&
        run_ahead Windows build_windows &&
        run_ahead web build_web &&
        run_ahead "Debian package" build_debian_package
}
# The Wine tests' .exe of their own is made by the g++ build's carousel-frames and icon maker
# (built by then), so the Windows part builds neither again.
export CAROUSEL_FRAMES_BUILD=$PWD/build/g++

# The check for every day: one compiler, the tests of the core, the pictures, the window and
# carousel-frames, and the sanitizers' run of the core.
sanitized_labels='core|app|session'
if [ "$quick" -eq 1 ]; then
    stage "g++: build and test (quick)"
    build_with g++
    ctest --test-dir build/g++ --output-on-failure -L '^(core|app|frames|window|frames_tool)$'
    stage "sanitizers: core and app unit tests, and a session of the program"
    build_sanitized
    ctest --test-dir build/sanitize --output-on-failure -L "$sanitized_labels"
    end_stage
    exit 0
fi

start_ahead packages_ahead
start_ahead builds_ahead

for compiler in g++ clang++; do
    stage "$compiler: build and test"
    [ "$compiler" = g++ ] || await_ahead "$compiler"
    build_with "$compiler"
    ctest --test-dir "build/$compiler" --output-on-failure -LE soak
done

stage "sanitizers: core and app unit tests, and a session of the program"
await_ahead sanitizers
build_sanitized
ctest --test-dir build/sanitize --output-on-failure -L "$sanitized_labels"

stage "soak"
ctest --test-dir build/g++ --output-on-failure -L soak

# Each platform's own tests run here, one stage a platform, each from its own script.
stage "start storm"
bash scripts/start-storm.sh build/g++ "${CAROUSEL_STORM_STARTS:-300}"
stage "desktop matrix"
await_ahead "desktops' packages"
bash scripts/test-desktops.sh build/g++  # window managers, a panel, Wayland without X
stage "catalogue on Slurm"
bash scripts/test-slurm.sh build/g++  # carousel-frames --batch as a job array on a one-node Slurm
# The Windows and web stages make ready programs with the g++ build's carousel-frames, from the
# viewers they built; the Debian package takes those viewers as they are: none is built twice.
export CAROUSEL_FRAMES_COMMAND=$PWD/build/g++/tools/frames/carousel-frames
stage "Windows"
await_ahead Windows
bash scripts/test-windows.sh  # Windows under Wine
stage "web"
await_ahead "web's packages"
await_ahead web
bash scripts/test-web.sh  # the page in headless Chromium
stage "Debian package"
await_ahead "Debian package"
CAROUSEL_WINDOWS_VIEWER=$viewers/carousel.exe CAROUSEL_WEB_VIEWER=$viewers/web bash scripts/test-debian.sh
stage "clean root with only the .deb"
bash scripts/test-clean-root.sh "dist/carousel_${version}_amd64.deb"  # no compiler there

stage "benchmarks"
await_ahead "benchmarks' packages"
install_packages "${BENCH_PACKAGES[@]}"
build/g++/bench/pause_bench
build/g++/bench/window/decode_bench
build/g++/bench/window/startup_bench
build/g++/bench/window/show_bench
build/g++/bench/window/display_load_bench
bash bench/frames/photo_bench.sh build/g++  # carousel-frames beside vipsthumbnail and ImageMagick
bash bench/frames/model_bench.sh build/g++ 2  # a million triangles, beside f3d
bash bench/frames/video_bench.sh build/g++  # a 1080p and a 4K clip, beside ffmpeg's decode and its 24 frames to JPEG
bash bench/frames/batch_bench.sh build/g++ 24  # a catalogue: --batch beside a shell loop, resumed
# Ready programs from carousel-frames --program, beside the build path for the same pictures.
bash bench/frames/program_bench.sh build/g++ "${CAROUSEL_WINDOWS_BUILD:-build/windows}" \
    "${CAROUSEL_WEB_BUILD_DIR:-build/web}/page"
end_stage
