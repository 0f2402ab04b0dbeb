#!/usr/bin/env bash
# A long fuzz run of the command's own code on the video path: the decoding and checking of the
# video reader's stream, under clang's libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer, seeded with the streams the reader sends for small videos made
# here. (FFmpeg's demuxers and decoders are not fuzzed here: they run in a child process of
# their own, under limits.) The test command runs the same for CAROUSEL_FUZZ_SECONDS (30).
#   bash scripts/fuzz-video.sh [SECONDS]     (default 600)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
seconds=${1:-600}
install_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${FRAMES_PACKAGES[@]}" \
    "${FRAMES_TEST_PACKAGES[@]}"
build=build/fuzz-video
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DCAROUSEL_WITH_APP=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target video_exchange_fuzz video_exchange_dump
bash tests/video/fuzz_video.sh "$build/tests/video/video_exchange_fuzz" \
    "$build/tests/video/video_exchange_dump" "$build/tests/video/fuzz-long" "$seconds"
