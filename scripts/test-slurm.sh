#!/usr/bin/env bash
# The catalogue on a real Slurm: starts munge and a one-node Slurm (slurmctld and slurmd as
# root, from Debian's slurm-wlm) in a folder of its own, on loopback ports of its own, with
# process tracking that needs no cgroups; submits the shipped packaging/cluster/
# carousel-batch.sbatch as an array of 4 tasks over a list, checks the joined report and the
# results; then cancels one task of a second array midway, submits the array again, and checks
# that only the rows that task had not made were made. The daemons are stopped by their
# process ids at the end, also on a failure.
# Usage: scripts/test-slurm.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
build=$(realpath "${1:?usage: scripts/test-slurm.sh BUILD_DIR}")
tool=$build/tools/frames/carousel-frames
[ -x "$tool" ] || { echo "no carousel-frames in $build" >&2; exit 1; }
install_packages "${SLURM_PACKAGES[@]}" imagemagick iproute2
source_dir=$PWD

ctld_port=16817
slurmd_port=16818
for port in "$ctld_port" "$slurmd_port"; do
    if [ -n "$(ss -Hltn "sport = :$port")" ]; then
        echo "FAILED: port $port is taken; the Slurm test needs it" >&2
        exit 1
    fi
done

work=$(mktemp -d /tmp/carousel-slurm.XXXXXX)
pids=()
stop_daemons() {
    local status=$? pid file
    # slurmd and slurmctld first (by the pids their files hold, and those we started), munged last.
    for file in "$work/slurmd.pid" "$work/slurmctld.pid" "$work/munged.pid"; do
        [ -s "$file" ] && pids+=("$(cat "$file")")
    done
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for _ in $(seq 1 50); do
        local alive=0
        for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
        [ "$alive" -eq 0 ] && break
        sleep 0.1
    done
    for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
    if [ "$status" -ne 0 ]; then
        echo "== the daemons' logs" >&2
        tail -n 20 "$work"/*.log >&2 || true
    fi
    rm -rf "$work"
    exit "$status"
}
trap stop_daemons EXIT

# munge, with a key and a socket of its own.
mkdir -p "$work/munge" "$work/state" "$work/spool" "$work/shared"
chmod 700 "$work/munge"
mungekey --create --keyfile="$work/munge/munge.key"
munged --force --key-file="$work/munge/munge.key" --socket="$work/munge/socket" \
    --pid-file="$work/munged.pid" --log-file="$work/munged.log" --seed-file="$work/munge/seed"
for _ in $(seq 1 50); do [ -S "$work/munge/socket" ] && break; sleep 0.1; done

cores=$(nproc)
# The node's memory as slurmd finds it, less a margin: the shipped script asks for memory.
memory_mib=$(($(awk '/^MemTotal:/ { print $2 }' /proc/meminfo) / 1024 - 512))
cat >"$work/slurm.conf" <<CONF
ClusterName=carousel-test
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge/socket
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/backfill
MpiDefault=none
ReturnToService=2
NodeName=localhost NodeAddr=127.0.0.1 CPUs=$cores RealMemory=$memory_mib State=UNKNOWN
PartitionName=carousel Nodes=localhost Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$work/slurm.conf
slurmctld -i
slurmd -N localhost
for _ in $(seq 1 100); do
    sinfo -h -o %t 2>/dev/null | grep -qE '^(idle|mix|alloc)' && break
    sleep 0.2
done
sinfo -h -o %t | grep -qE '^(idle|mix|alloc)' || { echo "FAILED: the node did not come up: $(sinfo 2>&1)" >&2; exit 1; }
echo "ok: a one-node Slurm runs"

# The list on the shared folder: 12 models, 8 photo folders, 4 ready pictures.
shared=$work/shared
mkdir -p "$shared/models" "$shared/out"
for i in $(seq 1 12); do
    {
        printf 'ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n'
        printf 'property float z\nelement face 4\nproperty list uchar int vertex_indices\nend_header\n'
        printf '0 0 0\n1 0 0\n0 %s 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n' "$i"
    } >"$shared/models/tetra$i.ply"
done
for p in $(seq 1 8); do
    mkdir -p "$shared/photos$p"
    for i in $(seq 1 24); do
        convert -size 160x120 xc:'rgb(90,110,130)' -fill "rgb($((25 * p)),20,20)" \
            -draw "circle $((70 + i)),60 $((90 + i)),60" "$shared/photos$p/photo$(printf %02d "$i").jpg"
    done
done
for r in 1 2 3 4; do cp -r app/frames "$shared/ready$r"; done
{
    echo 'source,output,options'
    for i in $(seq 1 12); do echo "models/tetra$i.ply,out/tetra$i,--samples=4"; done
    for p in $(seq 1 8); do echo "photos$p,out/photos$p,"; done
    for r in 1 2 3 4; do echo "ready$r,out/ready$r,"; done
} >"$shared/list.csv"
rows=24
g++ -std=c++20 -O1 -I tools/rendering -o "$work/frame_check" cmake/frame_check.cpp -lturbojpeg

# waits for job $1 to leave the queue.
wait_job() {
    for _ in $(seq 1 600); do
        [ -z "$(squeue -h -j "$1" 2>/dev/null)" ] && return 0
        sleep 0.5
    done
    echo "FAILED: job $1 did not finish" >&2
    return 1
}
count_status() { grep -cE ",$2,[0-9]+\.[0-9]," "$1" || true; }
check_results() {
    local name
    for name in tetra{1..12} photos{1..8} ready{1..4}; do
        "$work/frame_check" "$shared/out/$name" >/dev/null 2>&1 ||
            { echo "FAILED: $shared/out/$name is not 24 whole pictures" >&2; exit 1; }
    done
}

# An array of 4 over the list; the joined report holds every row, made once.
export CAROUSEL_FRAMES=$tool
job=$(sbatch --parsable --array=0-3 --cpus-per-task=2 --chdir="$shared" \
    packaging/cluster/carousel-batch.sbatch "$shared/list.csv" "$shared/report.csv")
wait_job "$job"
for t in 0 1 2 3; do
    [ -f "$shared/report.task-$t-of-4.csv" ] ||
        { echo "FAILED: task $t wrote no report part: $(cat "$shared"/carousel-batch-*_$t.out)" >&2; exit 1; }
done
"$tool" --batch="$shared/list.csv" --report="$shared/report.csv" --collect
[ "$(count_status "$shared/report.csv" made)" -eq "$rows" ] ||
    { echo "FAILED: the joined report: $(cat "$shared/report.csv")" >&2; exit 1; }
check_results
echo "ok: an array of 4 made the $rows rows; the joined report lists them"

# A second array over fresh outputs, with slower rows; task 2 is cancelled once it has made
# one row. Submitted again, the array makes only the rows task 2 had not made.
rm -rf "$shared/out" "$shared"/report*.csv && mkdir "$shared/out"
sed -i 's/--samples=4/--samples=16/' "$shared/list.csv"
job=$(sbatch --parsable --array=0-3 --cpus-per-task=2 --chdir="$shared" \
    packaging/cluster/carousel-batch.sbatch "$shared/list.csv" "$shared/report.csv" --jobs=1)
# Task 2's rows are 2, 6, 10, ... (lines 3, 7, 11, ... of the list's body).
task2_outputs=$(tail -n +2 "$shared/list.csv" | awk -F, 'NR % 4 == 3 { print $2 }')
first_of_task2=$(echo "$task2_outputs" | head -n 1)
for _ in $(seq 1 3000); do
    [ -f "$shared/out/.$(basename "$first_of_task2").carousel-made" ] && break
    sleep 0.1
done
scancel "${job}_2"
wait_job "$job"
[ ! -f "$shared/report.task-2-of-4.csv" ] || { echo "FAILED: the cancelled task finished" >&2; exit 1; }
made_before=$(find "$shared/out" -maxdepth 1 -name '.*.carousel-made' | wc -l)
[ "$made_before" -lt "$rows" ] || { echo "FAILED: the cancel came after every row was made" >&2; exit 1; }
job=$(sbatch --parsable --array=0-3 --cpus-per-task=2 --chdir="$shared" \
    packaging/cluster/carousel-batch.sbatch "$shared/list.csv" "$shared/report.csv" --jobs=1)
wait_job "$job"
"$tool" --batch="$shared/list.csv" --report="$shared/report.csv" --collect
made=$(count_status "$shared/report.csv" made)
skipped=$(count_status "$shared/report.csv" skipped)
[ "$skipped" -eq "$made_before" ] && [ $((made + skipped)) -eq "$rows" ] ||
    { echo "FAILED: after the cancel $made_before were made; the rerun made $made and skipped $skipped" >&2; exit 1; }
# Every row the rerun made is one of task 2's.
for output in $(grep -E ',made,' "$shared/report.csv" | cut -d, -f2); do
    echo "$task2_outputs" | grep -qx "$output" ||
        { echo "FAILED: the rerun made $output, which task 2 had no part in" >&2; exit 1; }
done
check_results
echo "ok: task 2 cancelled after $made_before rows were made; the array again made the other $made"
echo "all Slurm checks passed"
