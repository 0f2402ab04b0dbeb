#!/usr/bin/env bash
# Runs the fuzzer of the video path's exchange (video_exchange_fuzz) for SECONDS from a seed
# corpus made here: the streams the reader's two passes send for small videos of each codec,
# rotation and pixel aspect, one cut short, and the error records of a sound-only file and a
# text file.
#   fuzz_video.sh FUZZER EXCHANGE_DUMP WORK_DIR SECONDS
# Fails if the fuzzer finds a fault; the input that found it is left in WORK_DIR.
set -euo pipefail
fuzzer=$(realpath "$1") dump=$(realpath "$2") work=$3 seconds=$4
rm -rf "$work/corpus"
mkdir -p "$work/corpus" "$work/seeds"
# The seeds are made again when the reader has changed since (its stream may have too).
if [ -z "$(ls -A "$work/seeds")" ] || [ "$dump" -nt "$work/seeds.made" ]; then
    rm -f "$work/seeds"/*
    "$dump" "$work/videos" "$work/seeds" >/dev/null
    touch "$work/seeds.made"
fi
echo "seeds: $(find "$work/seeds" -type f | wc -l) streams"
cd "$work"
status=0
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 "$fuzzer" -max_total_time="$seconds" \
    -max_len=100000 -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 corpus seeds \
    >fuzz.log 2>&1 || status=$?
grep -E '^Done|stat::number_of_executed_units|stat::new_units|stat::peak_rss|cov:|ERROR|SUMMARY|Test unit written' \
    fuzz.log | tail -n 8 || true
if [ "$status" -ne 0 ]; then
    tail -n 40 fuzz.log >&2
    echo "fuzz_video: the fuzzer found a fault (status $status); the input is in $work" >&2
    exit 1
fi
