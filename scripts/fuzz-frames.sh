#!/usr/bin/env bash
# A longer fuzz run of carousel-frames' own code (the planning of a photo series) under
# libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer; the test command runs the same
# target for 30 s. Usage: scripts/fuzz-frames.sh [SECONDS] (default 600). The corpus it grows
# is kept in build/fuzz/corpus; a finding is written there as crash-* and ends the run.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
install_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${FRAMES_PACKAGES[@]}"
seconds=${1:-600}
build=build/fuzz
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DCAROUSEL_WITH_APP=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target series_plan_fuzz
mkdir -p "$build/corpus"
cd "$build"
"$PWD/tests/photos/series_plan_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$PWD/corpus/" corpus ../../tests/photos/fuzz_seeds
