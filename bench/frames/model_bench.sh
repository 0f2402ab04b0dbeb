#!/usr/bin/env bash
# Prints the time and peak memory to make the 24 stereo pictures from a model of a million
# triangles, beside f3d rendering the same 48 views under a private Xvfb.
#   bash bench/frames/model_bench.sh BUILD_DIR [THREADS [MODEL]]
set -euo pipefail
build=$1
shift
display=:$((90 + RANDOM % 400))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 100); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.05; done
DISPLAY=$display "$build/bench/frames/model_bench" "${@:-2}"
