#!/usr/bin/env bash
# carousel-frames --batch as a process, over a list of 39 rows made here: small models, photo
# folders, ready pictures and bad rows. Every good row is made once and whole, the bad rows are
# failed in the report with their lines, a second run skips every row, a changed source or
# options are made again, and a run killed with kill -9 midway, run again, makes only the rest.
# Then a table of bad lists: each refused in one line naming its row, status 2, nothing made.
# Usage: batch_test.sh CAROUSEL_FRAMES SOURCE_DIR WORK_DIR
set -uo pipefail
tool=$1
source_dir=$2
work=$3
rm -rf "$work" && mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
cd "$work"
# $work as a pattern for pgrep -f (a build folder may be named g++).
work_pattern=$(printf '%s' "$work" | sed 's/[][\.*^$+?(){}|]/\\&/g')

# The build's own picture check, for this machine.
g++ -std=c++20 -O1 -I "$source_dir/tools/rendering" -o frame_check \
    "$source_dir/cmake/frame_check.cpp" -lturbojpeg || { echo "cannot build the picture check"; exit 1; }

# Models: a cube as OBJ, a tetrahedron as ASCII PLY, a wedge as ASCII STL, each in sizes.
mkdir -p models photos
cube_obj() {  # cube_obj SIZE
    local s=$1
    printf 'v -%s -%s -%s\nv %s -%s -%s\nv %s %s -%s\nv -%s %s -%s\n' $s $s $s $s $s $s $s $s $s $s $s $s
    printf 'v -%s -%s %s\nv %s -%s %s\nv %s %s %s\nv -%s %s %s\n' $s $s $s $s $s $s $s $s $s $s $s $s
    printf 'f 1 2 3 4\nf 5 8 7 6\nf 1 5 6 2\nf 2 6 7 3\nf 3 7 8 4\nf 4 8 5 1\n'
}
tetra_ply() {  # tetra_ply HEIGHT
    printf 'ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n'
    printf 'property float z\nelement face 4\nproperty list uchar int vertex_indices\nend_header\n'
    printf '0 0 0\n1 0 0\n0 %s 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n' "$1"
}
wedge_stl() {  # wedge_stl HEIGHT
    local h=$1
    printf 'solid wedge\n'
    for tri in "0 0 0;1 0 0;0 1 0" "0 0 0;0 0 $h;1 0 0" "0 0 0;0 1 0;0 0 $h" "1 0 0;0 0 $h;0 1 0"; do
        IFS=';' read -r a b c <<<"$tri"
        printf 'facet normal 0 0 0\nouter loop\nvertex %s\nvertex %s\nvertex %s\nendloop\nendfacet\n' "$a" "$b" "$c"
    done
    printf 'endsolid wedge\n'
}
for i in 1 2 3 4 5 6; do
    cube_obj "$i" >"models/cube$i.obj"
    tetra_ply "$i" >"models/tetra$i.ply"
    wedge_stl "$i" >"models/wedge$i.stl"
done
# Photo folders: 24 photos of a disk each, in 12 places.
for p in $(seq 1 12); do
    mkdir -p "photos/set$p"
    for i in $(seq 1 24); do
        convert -size 160x120 xc:'rgb(90,110,130)' -fill "rgb($((20 * p)),20,20)" \
            -draw "circle $((70 + i)),60 $((90 + i)),60" "photos/set$p/photo$(printf %02d "$i").jpg"
    done
done
# Ready pictures: copies of the built-in ones.
for r in 1 2 3 4; do cp -r "$source_dir/app/frames" "ready$r"; done
# Bad sources: a damaged model, too few photos, a missing file.
printf 'ply\nformat ascii 1.0\nelement vertex 9\nend_header\n1 2\n' >models/damaged.ply
mkdir -p photos/few && cp photos/set1/photo0{1,2,3}.jpg photos/few/

{
    echo 'source,output,program,options'
    for i in 1 2 3 4 5 6; do
        echo "models/cube$i.obj,out/cube$i,,--samples=1"
        echo "models/tetra$i.ply,out/tetra$i,,--samples=1"
        echo "models/wedge$i.stl,out/wedge$i,,\"--samples=1 --up=z\""
    done
    for p in $(seq 1 12); do echo "photos/set$p,out/set$p,,"; done
    for r in 1 2 3 4; do echo "ready$r,out/ready$r,,"; done
    echo 'models/damaged.ply,out/damaged,,--samples=1'
    echo 'photos/few,out/few,,'
    echo 'models/nowhere.obj,out/nowhere,,'
    echo 'ready1,"out/ready, the web",web,--viewers=viewers'
    echo 'ready2,out/new/folder/ready2,,'
} >list.csv
good=($(seq 0 33))
rows=$(($(wc -l <list.csv) - 1))
[ "$rows" -eq 39 ] || fail "the list has $rows rows"
# The web row's viewer: a folder that is no web viewer, so that row fails too.
mkdir -p viewers/web
mkdir -p out

# Each good row's output holds 24 pictures that pass the build's check.
check_outputs() {
    local name
    for name in cube{1..6} tetra{1..6} wedge{1..6} set{1..12} ready{1..4} new/folder/ready2; do
        "$work/frame_check" "out/$name" >/dev/null 2>&1 || fail "out/$name: not 24 whole pictures"
    done
}
# status_of REPORT OUTPUT: the status of the row with that output.
status_of() { awk -F, -v o="$2" '$2 == o { print $3 }' "$1"; }
count_status() { grep -cE ",$2,[0-9]+\.[0-9]," "$1"; }

# The first run: good rows made, bad rows failed with their lines, status 1.
"$tool" --batch=list.csv --report=report1.csv >stdout 2>stderr
status=$?
[ "$status" -eq 1 ] || fail "a list with bad rows: status $status"
[ ! -s stdout ] && [ ! -s stderr ] || fail "printed without --verbose, off a terminal: $(cat stdout stderr)"
[ "$(count_status report1.csv made)" -eq 35 ] || fail "made $(count_status report1.csv made) rows, not 35"
[ "$(count_status report1.csv failed)" -eq 4 ] || fail "failed $(count_status report1.csv failed) rows, not 4"
[ "$(head -n 1 report1.csv)" = source,output,status,seconds,error ] || fail "report header: $(head -n 1 report1.csv)"
grep -q '^models/damaged.ply,out/damaged,failed,[0-9.]*,carousel-frames: .*damaged.ply: ' report1.csv ||
    fail "the damaged model's line: $(grep damaged report1.csv)"
grep -q '^photos/few,out/few,failed,[0-9.]*,carousel-frames: .*few: .*photos' report1.csv ||
    fail "too few photos' line: $(grep few report1.csv)"
grep -q '^models/nowhere.obj,out/nowhere,failed,[0-9.]*,carousel-frames: .*nowhere.obj: does not exist$' report1.csv ||
    fail "the missing model's line: $(grep nowhere report1.csv)"
grep -q '^ready1,"out/ready, the web",failed,[0-9.]*,"carousel-frames: .*viewers/web: ' report1.csv ||
    fail "the bad viewer's line: $(grep web report1.csv)"
check_outputs
for name in damaged few nowhere 'ready, the web'; do [ ! -e "out/$name" ] || fail "a failed row wrote out/$name"; done
[ -z "$(find out -name '*.new-*')" ] || fail "left behind: $(find out -name '*.new-*')"
# Ready pictures are copied byte for byte.
cmp -s "$source_dir/app/frames/Image7.jpg" out/ready3/Image7.jpg || fail "ready pictures changed"
echo "ok: first run"

# The second run skips every good row and makes nothing.
stamp=$(stat -c %Y.%i out/cube3/Image1.jpg out/set5/Image9.jpg)
"$tool" --batch=list.csv --report=report2.csv 2>stderr
[ "$(count_status report2.csv skipped)" -eq 35 ] || fail "skipped $(count_status report2.csv skipped), not 35"
[ "$(count_status report2.csv failed)" -eq 4 ] || fail "the second run failed $(count_status report2.csv failed)"
[ "$stamp" = "$(stat -c %Y.%i out/cube3/Image1.jpg out/set5/Image9.jpg)" ] || fail "a skipped row was written"
echo "ok: second run skips"
# On a terminal, the one progress line, last showing every row.
script -qec "$tool --batch=list.csv" /dev/null >terminal.txt 2>&1
grep -q 'rows 39 of 39, 4 failed, about .* left' terminal.txt || fail "the progress line: $(cat -v terminal.txt)"
[ "$(tr '\r' '\n' <terminal.txt | grep -c 'carousel-frames: ')" -ge 2 ] || fail "no progress shown: $(cat -v terminal.txt)"
echo "ok: progress on a terminal"

# A changed source (one photo of a set, a model's file) and changed options are made again;
# the rest is skipped.
convert -size 160x120 xc:'rgb(20,110,130)' photos/set4/photo05.jpg
cube_obj 9 >models/cube2.obj
sed -i 's|^models/tetra3.ply,out/tetra3,,--samples=1$|models/tetra3.ply,out/tetra3,,--samples=4|' list.csv
"$tool" --batch=list.csv --report=report3.csv 2>stderr
for o in out/set4 out/cube2 out/tetra3; do
    [ "$(status_of report3.csv "$o")" = made ] || fail "$o changed, and was $(status_of report3.csv "$o")"
done
[ "$(count_status report3.csv made)" -eq 3 ] || fail "made $(count_status report3.csv made) after 3 changes"
[ "$(count_status report3.csv skipped)" -eq 32 ] || fail "skipped $(count_status report3.csv skipped), not 32"
check_outputs
echo "ok: changes made again"

# kill -9 halfway: a fresh set of outputs, the run killed once about half its rows are made
# (their records written), then run again. Only the rest is made, every result is whole and
# no row's child is left running.
rm -rf out && mkdir out
sed -i 's|--samples=1|--samples=4|; s|--samples=4 --up=z|--samples=4 --up=z|' list.csv
"$tool" --batch=list.csv --jobs=2 >/dev/null 2>&1 &
batch_pid=$!
for _ in $(seq 1 600); do
    [ "$(find out -name '.*.carousel-made' | wc -l)" -ge 18 ] && break
    kill -0 "$batch_pid" 2>/dev/null || break
    sleep 0.05
done
kill -9 "$batch_pid"
wait "$batch_pid" 2>/dev/null
recorded=$(find out -name '.*.carousel-made' | wc -l)
[ "$recorded" -ge 18 ] && [ "$recorded" -lt 35 ] || fail "killed with $recorded of 35 rows recorded"
sleep 0.5
pgrep -f "carousel-frames.*$work_pattern/out" >/dev/null && fail "a row's child runs on: $(pgrep -af "carousel-frames.*$work_pattern/out")"
"$tool" --batch=list.csv --report=report4.csv 2>stderr
made=$(count_status report4.csv made)
skipped=$(count_status report4.csv skipped)
[ "$skipped" -eq "$recorded" ] || fail "the rerun skipped $skipped, $recorded were recorded"
[ $((made + skipped)) -eq 35 ] || fail "after the kill: made $made, skipped $skipped"
check_outputs
echo "ok: killed with $recorded rows recorded, the rerun made $made"

# --task slices and --collect: the two halves make the rows, the joined report is the list's.
rm -rf out && mkdir out
"$tool" --batch=list.csv --report=parts.csv --task=0/2 2>/dev/null
"$tool" --batch=list.csv --report=parts.csv --task=1/2 2>/dev/null
[ "$(count_status parts.task-0-of-2.csv made)" -eq 18 ] || fail "task 0 made $(count_status parts.task-0-of-2.csv made)"
"$tool" --batch=list.csv --report=parts.csv --collect 2>stderr
status=$?
[ "$status" -eq 1 ] || fail "collect with failed rows: status $status"
diff <(cut -d, -f1,2 list.csv | tail -n +2 | sed 's/,"out\/ready$/,"out\/ready, the web"/') \
    <(tail -n +2 parts.csv | cut -d, -f1,2 | sed 's/,"out\/ready$/,"out\/ready, the web"/') >/dev/null ||
    fail "the joined report is not in the list's order"
[ "$(count_status parts.csv made)" -eq 35 ] || fail "the joined report: $(count_status parts.csv made) made"
rm parts.task-1-of-2.csv
"$tool" --batch=list.csv --report=parts.csv --collect 2>stderr
[ $? -eq 1 ] && grep -q 'parts.task-1-of-2.csv: is missing' stderr || fail "a missing part: $(cat stderr)"
check_outputs
# --task=auto: the slice from Slurm's array (ids from SLURM_ARRAY_TASK_MIN) or Kubernetes' index.
rm -f parts.task-*.csv
env SLURM_ARRAY_TASK_ID=5 SLURM_ARRAY_TASK_MIN=4 SLURM_ARRAY_TASK_COUNT=2 \
    "$tool" --batch=list.csv --report=parts.csv --task=auto 2>/dev/null
env JOB_COMPLETION_INDEX=0 "$tool" --batch=list.csv --report=parts.csv --task=auto --tasks=2 2>/dev/null
[ "$(count_status parts.task-1-of-2.csv skipped)" -eq 17 ] && [ "$(count_status parts.task-0-of-2.csv skipped)" -eq 18 ] ||
    fail "--task=auto: $(ls parts.task-*.csv)"
for case in "JOB_COMPLETION_INDEX=0|needs --tasks=N" "JOB_COMPLETION_INDEX=2|is not below --tasks=2" \
    "SLURM_ARRAY_TASK_ID=3 SLURM_ARRAY_TASK_COUNT=2|consecutive tasks" "HOME=$HOME|finds no task"; do
    IFS='|' read -r environment expected <<<"$case"
    tasks=(); [[ $environment == JOB* ]] && [[ $expected != needs* ]] && tasks=(--tasks=2)
    env -u SLURM_ARRAY_TASK_ID -u JOB_COMPLETION_INDEX $environment \
        "$tool" --batch=list.csv --task=auto "${tasks[@]}" 2>stderr
    status=$?
    [ "$status" -eq 2 ] && grep -q "$expected" stderr || fail "--task=auto with $environment: status $status, $(cat stderr)"
done
echo "ok: tasks and collect"

# A row whose process crashes is that row's failure: the others are made, nothing is left
# beside its output.
mkdir -p crash
printf 'source,output,options\nmodels/cube1.obj,crash/cube,--samples=256\nready2,crash/ready,\n' >crash.csv
"$tool" --batch=crash.csv --report=crash-report.csv 2>/dev/null &
batch_pid=$!
row_pid=
for _ in $(seq 1 600); do
    row_pid=$(pgrep -f -- "--samples=256 .*$work_pattern/crash/cube" | head -n 1)
    [ -n "$row_pid" ] && break
    sleep 0.05
done
sleep 0.5
[ -n "$row_pid" ] && kill -SEGV "$row_pid"
wait "$batch_pid"
status=$?
[ "$status" -eq 1 ] || fail "a crashed row: status $status"
grep -q '^models/cube1.obj,crash/cube,failed,[0-9.]*,carousel-frames: .*cube1.obj: the command ended on signal 11' crash-report.csv ||
    fail "the crashed row's line: $(cat crash-report.csv)"
[ "$(status_of crash-report.csv crash/ready)" = made ] || fail "beside a crashed row: $(cat crash-report.csv)"
[ "$(ls -A crash)" = "$(printf '.ready.carousel-made\nready')" ] || fail "left beside a crashed row: $(ls -A crash)"
echo "ok: a crashed row"

# Bad lists: one line naming the row, status 2, nothing made.
mkdir -p bad
bad_lists=(
    "no source column|output,program\nout/a,|line 1: no 'source' column"
    "unknown column|source,output,colour\nready1,bad/a,red|line 1: unknown column 'colour'"
    "unknown program|source,output,program\nready1,bad/a,mac|row 1 (line 2): unknown program 'mac'"
    "an option not taken|source,output,options\nready1,bad/a,--speed=2|row 1 (line 2): the command takes no option '--speed=2'"
    "a bad option value|source,output,options\nready1,bad/a,\nready2,bad/b,--samples=3|row 2 (line 3): --samples takes a square"
    "a batch option in a row|source,output,options\nready1,bad/a,--jobs=2|row 1 (line 2): the command takes no option '--jobs=2'"
    "the program as an option|source,output,options\nready1,bad/a,--program=web|row 1 (line 2): the program is the 'program' column's"
    "two rows, one output|source,output\nready1,bad/a\nready2,bad/./a|row 2 (line 3): its output bad/./a is row 1's output too"
    "an output inside another|source,output\nready1,bad/a\nready2,bad/a/b|row 2 (line 3): its output is inside row 1's output bad/a"
    "an output equal to a source|source,output\nready1,bad/a\nready2,ready1|row 2 (line 3): its output is row 1's source ready1"
    "a quote in a field|source,output\nready1,bad/a\"b|line 2: a quote inside a field not in quotes"
    "a quoted field left open|source,output\nready1,\"bad/a\nready2,bad/b\n|line 2: a quoted field is not closed"
    "text after a quote|source,output\n\"ready1\"x,bad/a|line 2: text after a closing quote"
    "a short row|source,output,program\nready1,bad/a|row 1 (line 2): has 2 fields, the header 3"
    "no rows|source,output\n|has no rows"
)
for entry in "${bad_lists[@]}"; do
    IFS='|' read -r name text expected <<<"$entry"
    printf "$text" >bad.csv
    "$tool" --batch=bad.csv --report=bad-report.csv >stdout 2>stderr
    status=$?
    if [ "$status" -ne 2 ] || [ "$(wc -l <stderr)" -ne 1 ] || ! grep -qF "bad.csv: $expected" stderr; then
        fail "$name: status $status, said: $(cat stderr)"
    fi
    [ -z "$(ls -A bad)" ] && [ ! -e bad-report.csv ] || fail "$name: made $(ls -A bad) $(ls bad-report.csv 2>/dev/null)"
done
echo "ok: ${#bad_lists[@]} bad lists"

if [ "$failures" -gt 0 ]; then
    echo "$failures failures"
    exit 1
fi
echo "all batch checks passed"
