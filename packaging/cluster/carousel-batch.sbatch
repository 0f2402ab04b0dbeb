#!/bin/bash
# A Slurm job array that makes a catalogue of turntables: each task makes its slice of the
# list's rows (carousel-frames --task=auto), and writes its part of the report. The list, its
# sources and its outputs are on storage every node sees. Submit it as an array of N tasks:
#   sbatch --array=0-9 carousel-batch.sbatch /shared/LIST.csv /shared/report.csv [OPTIONS...]
# then join the parts once all tasks are done:
#   carousel-frames --batch=/shared/LIST.csv --report=/shared/report.csv --collect
# A task stopped midway (scancel, a lost node) is run again by submitting the same array: the
# rows made before are skipped. OPTIONS go to every row (e.g. --samples=4). CAROUSEL_FRAMES
# names the command when it is not on the PATH.
#SBATCH --job-name=carousel-batch
#SBATCH --cpus-per-task=2
#SBATCH --mem-per-cpu=1G
#SBATCH --output=carousel-batch-%A_%a.out
set -euo pipefail
list=${1:?usage: sbatch --array=0-N carousel-batch.sbatch LIST.csv REPORT.csv [OPTIONS...]}
report=${2:?usage: sbatch --array=0-N carousel-batch.sbatch LIST.csv REPORT.csv [OPTIONS...]}
shift 2
# As many rows side by side as the task has cores.
jobs=()
if [ -n "${SLURM_CPUS_PER_TASK:-}" ]; then jobs=(--jobs="$SLURM_CPUS_PER_TASK"); fi
exec "${CAROUSEL_FRAMES:-carousel-frames}" --batch="$list" --report="$report" --task=auto \
    "${jobs[@]}" "$@"
