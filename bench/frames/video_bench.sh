#!/usr/bin/env bash
# Prints, side by side in one run, the time, CPU time and peak memory of carousel-frames making
# the 24 stereo pictures from a phone-like video, beside the floor (ffmpeg decoding the whole
# clip, `ffmpeg -i clip -f null -`) and the naive path (ffmpeg extracting 24 evenly timed
# frames to JPEG), and the video reader alone (the clip read once, and the views opened). Two
# clips of about 1.2 turns of a textured object, made once and kept in
# BUILD_DIR/bench/frames/clips: 20 s of 1080p at 30 fps in H.264, and 30 s of 4K at 60 fps in
# HEVC.
#   bash bench/frames/video_bench.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
measure=$build/bench/frames/frames_bench_measure
tool=$build/tools/frames/carousel-frames
make_clip=$build/bench/frames/make_clip
reader=$build/bench/frames/video_reader_bench
clips=$build/bench/frames/clips
work=$build/bench/frames/video-work
mkdir -p "$clips"

# make NAME WIDTH HEIGHT FPS SECONDS CODEC PRESET: the clip, once.
make() {
    local clip=$clips/$1.mp4
    if [ ! -e "$clip" ]; then
        echo "making $1 (once)"
        "$measure" "  made $1" "$make_clip" "$clips/$1.partial.mp4" "$2" "$3" "$4" "$5" "$6" "$7" \
            >/dev/null 2>&1
        mv "$clips/$1.partial.mp4" "$clip"
    fi
}
make turn-1080p30-h264 1920 1080 30 20 h264 fast
make turn-2160p60-hevc 3840 2160 60 30 hevc ultrafast

# run LABEL COMMAND...: measures it; prints the line and keeps its wall time in $wall.
run() {
    local line
    line=$("$measure" "$@") || true
    echo "$line"
    wall=$(tail -n 1 <<<"$line" | sed -E 's/.* ([0-9.]+) s wall.*/\1/')
}

rm -rf "$work" && mkdir -p "$work"
for name in turn-1080p30-h264 turn-2160p60-hevc; do
    clip=$clips/$name.mp4
    echo "$name: $(du -m "$clip" | cut -f1) MB, $(ffprobe -v error -show_entries \
        stream=codec_name,width,height,avg_frame_rate -of csv=p=0 "$clip" | head -1), $(nproc) cores"
    run "ffmpeg -i clip -f null - (the decode)" ffmpeg -v error -i "$clip" -f null -
    floor=$wall
    run "carousel-frames clip out/" "$tool" "$clip" "$work/$name-pictures"
    tool_wall=$wall
    run "the reader alone" "$reader" "$clip"
    reader_wall=$wall
    mkdir -p "$work/$name-naive"
    duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$clip")
    run "ffmpeg: 24 evenly timed frames to JPEG" ffmpeg -v error -i "$clip" \
        -vf "fps=24/$duration" -frames:v 24 -q:v 3 "$work/$name-naive/%02d.jpg"
    awk -v t="$tool_wall" -v r="$reader_wall" -v f="$floor" 'BEGIN {
        printf "  carousel-frames / decode: %.2f x   reader / decode: %.2f x\n", t / f, r / f }'
done
"$reader" "$clips/turn-1080p30-h264.mp4"  # each child's time
rm -rf "$work"
