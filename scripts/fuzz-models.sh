#!/usr/bin/env bash
# Fuzzes the command's own code on the model path (the decoding and checking of the model
# reader's stream, the scene made of it, the framing) with clang's libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer, from a seed corpus of the streams the reader
# sends for Debian's assimp-testmodels. The model libraries themselves are not fuzzed: they
# run in a child process of their own.
#   bash scripts/fuzz-models.sh [SECONDS [BUILD_DIR]]     (default 600 s)
# BUILD_DIR: a build of the project with the frames tool (for the seeds); default build/fuzz.
# Fails if the fuzzer finds a crash, leak, timeout or undefined behaviour; the input that
# found it is left in build/fuzz/models/.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
seconds=${1:-600}
build=${2:-build/fuzz/seed-build}
install_packages "${BUILD_PACKAGES[@]}" "${FRAMES_PACKAGES[@]}"

out=build/fuzz/models
mkdir -p "$out/corpus" "$out/seeds"
if [ ! -x "$build/tools/frames/models/model_exchange_dump" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCAROUSEL_WITH_APP=OFF -DCAROUSEL_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" -j"$(nproc)" --target model_exchange_dump >/dev/null
fi
# Seeds: the stream for each real model file (a file the reader rejects gives its error record).
n=0
while IFS= read -r -d '' model; do
    n=$((n + 1))
    timeout 20 "$build/tools/frames/models/model_exchange_dump" "$model" "$out/seeds/seed$n" \
        >/dev/null 2>&1 || rm -f "$out/seeds/seed$n"
done < <(find /usr/share/assimp/models -type f \( -iname '*.gltf' -o -iname '*.glb' -o -iname '*.obj' \
    -o -iname '*.stl' -o -iname '*.ply' \) -size -2M -print0 | sort -z)
echo "seeds: $(find "$out/seeds" -type f | wc -l) streams from $n model files"

src=tools/frames/models
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -I"$src" -o "$out/model_scene_fuzz" "$src/fuzz/model_scene_fuzz.cpp" "$src/model_exchange.cpp" \
    "$src/model_scene.cpp"
cd "$out"
status=0
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ./model_scene_fuzz -max_total_time="$seconds" \
    -max_len=400000 -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 corpus seeds \
    >fuzz.log 2>&1 || status=$?
grep -E '^Done|stat::number_of_executed_units|stat::new_units|stat::peak_rss|ERROR|SUMMARY|Test unit written' \
    fuzz.log || true
if [ "$status" -ne 0 ]; then
    tail -n 40 fuzz.log >&2
    echo "fuzz-models: the fuzzer found a fault (status $status); the input is in $out" >&2
    exit 1
fi
