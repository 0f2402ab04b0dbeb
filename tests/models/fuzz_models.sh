#!/usr/bin/env bash
# Runs the fuzzer of the model path (model_scene_fuzz) for SECONDS from a seed corpus made
# here: the stream the model reader sends for each of Debian's assimp-testmodels files (those
# it rejects give their error records).
#   fuzz_models.sh FUZZER EXCHANGE_DUMP WORK_DIR SECONDS
# Fails if the fuzzer finds a fault; the input that found it is left in WORK_DIR.
set -euo pipefail
fuzzer=$(realpath "$1") dump=$(realpath "$2") work=$3 seconds=$4
rm -rf "$work/corpus"
mkdir -p "$work/corpus" "$work/seeds"
# The seeds are made again when the reader has changed since (its stream may have too).
if [ -z "$(ls -A "$work/seeds")" ] || [ "$dump" -nt "$work/seeds.made" ]; then
    rm -f "$work/seeds"/*
    n=0
    while IFS= read -r -d '' model; do
        n=$((n + 1))
        timeout 20 "$dump" "$model" "$work/seeds/seed$n" >/dev/null 2>&1 || rm -f "$work/seeds/seed$n"
    done < <(find /usr/share/assimp/models -type f \( -iname '*.gltf' -o -iname '*.glb' \
        -o -iname '*.obj' -o -iname '*.stl' -o -iname '*.ply' \) -size -2M -print0 | sort -z)
    touch "$work/seeds.made"
fi
echo "seeds: $(find "$work/seeds" -type f | wc -l) streams"
cd "$work"
status=0
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 "$fuzzer" -max_total_time="$seconds" \
    -max_len=400000 -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 corpus seeds \
    >fuzz.log 2>&1 || status=$?
grep -E '^Done|stat::number_of_executed_units|stat::new_units|stat::peak_rss|ERROR|SUMMARY|Test unit written' \
    fuzz.log || true
if [ "$status" -ne 0 ]; then
    tail -n 40 fuzz.log >&2
    echo "fuzz_models: the fuzzer found a fault (status $status); the input is in $work" >&2
    exit 1
fi
