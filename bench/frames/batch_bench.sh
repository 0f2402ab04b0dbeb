#!/usr/bin/env bash
# A catalogue of ROWS rows (half models of 20,000 to 200,000 triangles as binary PLY, half
# folders of 24 photos of 1600 x 1200), made three ways, each timed with everything it starts:
# a plain shell loop of one carousel-frames per row; carousel-frames --batch at its default
# --jobs; and --batch killed with kill -9 once half its rows are made, then run again. Prints
# rows per hour of the loop and of the batch and their ratio, the resumed run's CPU time
# against the uninterrupted one's, rows per hour per core for models and for photos (from the
# batch report's seconds per row: at the default --jobs each row has one core), and the peak
# memory of the whole batch. Run it under `taskset -c 0,1` to measure a 2-core machine.
#   bash bench/frames/batch_bench.sh BUILD_DIR [ROWS]   (ROWS: 100 unless given)
set -euo pipefail
build=$(realpath "$1")
rows=${2:-100}
tool=$build/tools/frames/carousel-frames
measure=$build/bench/frames/frames_batch_measure
work=$(mktemp -d /tmp/carousel-batch-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
models=$((rows / 2))
photo_sets=$((rows - models))
cores=$(nproc)

mkdir -p models base
for m in $(seq 1 "$models"); do
    triangles=$((20000 + (180000 * (m - 1)) / (models > 1 ? models - 1 : 1)))
    "$build/bench/frames/frames_make_sphere" "models/sphere$m.ply" "$triangles" "$m"
done
for i in $(seq 1 24); do
    convert -size 1600x1200 plasma:fractal -seed "$i" -fill 'rgb(230,20,20)' \
        -draw "circle $((700 + 8 * i)),600 $((900 + 8 * i)),600" -quality 90 \
        "base/photo$(printf %02d "$i").jpg" &
    [ $((i % cores)) -ne 0 ] || wait
done
wait
for p in $(seq 1 "$photo_sets"); do cp -r base "photos$p"; done
{
    echo source,output
    # Models and photos interleaved, as a shop's list would have them.
    for k in $(seq 1 "$rows"); do
        if [ $((k % 2)) -eq 1 ] && [ $(((k + 1) / 2)) -le "$models" ]; then
            echo "models/sphere$(((k + 1) / 2)).ply,out/model$(((k + 1) / 2))"
        elif [ $((k / 2)) -ge 1 ] && [ $((k / 2)) -le "$photo_sets" ]; then
            echo "photos$((k / 2)),out/photos$((k / 2))"
        fi
    done
} >list.csv
[ "$(($(wc -l <list.csv) - 1))" -eq "$rows" ] || { echo "the list has the wrong length" >&2; exit 1; }
echo "== catalogue of $rows rows ($models models of 20,000-200,000 triangles, $photo_sets folders" \
    "of 24 photos), $cores cores"

# wall_of LINE / cpu_of LINE / peak_of LINE: a figure from batch_measure's line.
wall_of() { awk '{ for (i = 1; i <= NF; i++) if ($(i + 1) == "s" && $(i + 2) == "wall") print $i }' <<<"$1"; }
cpu_of() { awk '{ for (i = 1; i <= NF; i++) if ($(i + 1) == "s" && $(i + 2) == "CPU") print $i }' <<<"$1"; }
peak_of() { awk '{ for (i = 1; i <= NF; i++) if ($(i + 1) == "MiB") print $i }' <<<"$1"; }

rm -rf out && mkdir out
loop=$("$measure" "shell loop, one command a row" bash -c '
    tail -n +2 list.csv | while IFS=, read -r source output; do
        "$0" "$source" "$output" 2>/dev/null || echo "row failed: $source" >&2
    done' "$tool")
echo "$loop"

rm -rf out && mkdir out
batch=$("$measure" "--batch, default --jobs" "$tool" --batch=list.csv --report=report.csv)
echo "$batch"
grep -q ',failed,' report.csv && { echo "a row failed: $(grep ,failed, report.csv)" >&2; exit 1; }

# Killed once half the rows are recorded, then run again.
rm -rf out && mkdir out
"$measure" "--batch, killed at half" "$tool" --batch=list.csv >killed.txt &
measure_pid=$!
for _ in $(seq 1 60000); do
    [ "$(find out -maxdepth 1 -name '.*.carousel-made' | wc -l)" -ge $((rows / 2)) ] && break
    sleep 0.01
done
pkill -9 -P "$measure_pid" -x carousel-frames || true
wait "$measure_pid" || true
killed=$(cat killed.txt)
echo "$killed"
recorded=$(find out -maxdepth 1 -name '.*.carousel-made' | wc -l)
rerun=$("$measure" "--batch, run again" "$tool" --batch=list.csv --report=rerun.csv)
echo "$rerun"
skipped=$(grep -c ',skipped,' rerun.csv || true)

awk -v rows="$rows" -v cores="$cores" -v loop_s="$(wall_of "$loop")" \
    -v batch_s="$(wall_of "$batch")" -v batch_cpu="$(cpu_of "$batch")" \
    -v killed_cpu="$(cpu_of "$killed")" -v rerun_cpu="$(cpu_of "$rerun")" \
    -v peak="$(peak_of "$batch")" -v recorded="$recorded" -v skipped="$skipped" '
    BEGIN {
        printf "throughput: loop %.0f rows/h, --batch %.0f rows/h: %.2fx the loop (goal >= 1.3x)\n",
            rows * 3600 / loop_s, rows * 3600 / batch_s, loop_s / batch_s
        printf "resume: killed with %d rows made, the rerun skipped %d; CPU %.1f + %.1f s = %.2fx the uninterrupted %.1f s (goal <= 1.05x)\n",
            recorded, skipped, killed_cpu, rerun_cpu, (killed_cpu + rerun_cpu) / batch_cpu, batch_cpu
        printf "memory: peak %.0f MiB for the whole --batch run at the default --jobs (%d cores)\n", peak, cores
    }'
# Seconds per row from the report: at the default --jobs (one row a core) a row has one core.
awk -F, -v cores="$cores" 'NR > 1 {
        kind = $1 ~ /\.ply$/ ? "models" : "photos"; seconds[kind] += $4; count[kind]++
    }
    END {
        for (kind in count)
            printf "sizing: %s: %.1f s a row on a core: %.0f rows per hour per core\n",
                kind, seconds[kind] / count[kind], 3600 * count[kind] / seconds[kind]
    }' report.csv
