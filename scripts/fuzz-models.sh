#!/usr/bin/env bash
# A long fuzz run of the command's own code on the model path: the decoding and checking of the
# model reader's stream, the scene made of it, and its framing, under clang's libFuzzer with
# AddressSanitizer and UndefinedBehaviorSanitizer, seeded with the streams the reader sends for
# Debian's assimp-testmodels. (The model libraries are not fuzzed: they run in a child process
# of their own, under limits.) The test command runs the same for CAROUSEL_FUZZ_SECONDS (30).
#   bash scripts/fuzz-models.sh [SECONDS]     (default 600)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
seconds=${1:-600}
install_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${FRAMES_PACKAGES[@]}" \
    "${FRAMES_TEST_PACKAGES[@]}"
build=build/fuzz-models
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DCAROUSEL_WITH_APP=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target model_scene_fuzz model_exchange_dump
bash tests/models/fuzz_models.sh "$build/tests/models/model_scene_fuzz" \
    "$build/tools/frames/models/model_exchange_dump" "$build/tests/models/fuzz-long" "$seconds"
