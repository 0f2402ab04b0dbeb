#!/bin/bash
# carousel-frames on videos as a process: clips made here (make_turn_clip) give 24 pictures and
# a summary line, --turn and --eye-angle are taken; each bad file gives one line naming it,
# status 1, leaves OUTPUT exactly as it was and no process behind.
# usage: command_test.sh CAROUSEL_FRAMES MAKE_TURN_CLIP WORK_DIR
set -u
frames=$1 make_clip=$2 work=$3
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for kind in ccw cw rotated partial still fast wide audio; do
    case $kind in
        audio) name=audio.m4a ;;
        *) name=$kind.mp4 ;;
    esac
    "$make_clip" "$kind" "$name" || { echo "cannot make the $kind clip"; exit 1; }
done
"$make_clip" ccw ccw.webm || exit 1
printf 'not a video at all\n' > text.mp4
: > empty.mp4
cp audio.m4a audio.mp4
# Cut short: the WebM clip's first 55 per cent (Matroska plays up to where it ends).
head -c $(( $(stat -c %s ccw.webm) * 55 / 100 )) ccw.webm > cut.webm
# A stream that does not decode: the MP4's frames overwritten with noise, its boxes kept.
python3 - <<'PY'
import random, struct
data = bytearray(open("ccw.mp4", "rb").read())
i = 0
while i + 8 <= len(data):
    size, kind = struct.unpack(">I4s", data[i:i + 8])
    if kind == b"mdat":
        random.seed(5)
        for j in range(i + 16, i + size):
            data[j] = random.randrange(256)
    if size < 8:
        break
    i += size
open("noise.mp4", "wb").write(bytes(data))
PY

# Good clips: 24 pictures and the summary, which says which way the object turns.
check_good() {  # FILE DIRECTION [OPTIONS...]
    local file=$1 direction=$2
    shift 2
    rm -rf out
    if ! "$frames" "$@" "$file" out 2> err.txt; then
        fail "$file $*: status $? ($(cat err.txt))"
        return
    fi
    local count
    count=$(ls out | grep -c '^Image[0-9]*\.jpg$')
    [ "$count" = 24 ] || fail "$file: $count pictures"
    grep -q "one whole turn found from .* $direction seen from above" err.txt ||
        fail "$file $*: summary '$(cat err.txt)'"
}
check_good ccw.mp4 counter-clockwise
check_good ccw.webm counter-clockwise
check_good rotated.mp4 counter-clockwise
check_good cw.mp4 clockwise
check_good ccw.mp4 clockwise --turn=cw
check_good ccw.mp4 counter-clockwise --eye-angle=3
grep -q "3 degrees of turn apart" err.txt || fail "--eye-angle=3: '$(cat err.txt)'"

# On a terminal the progress line counts the frames followed, then the pictures made; off one
# (above) it is not drawn.
rm -rf out
script -qec "'$frames' ccw.mp4 out" /dev/null > terminal.txt 2>&1 || fail "on a terminal: $(cat terminal.txt)"
grep -Eq 'frame [0-9]+ of [0-9]+, about [0-9]+ s left' terminal.txt ||
    fail "on a terminal, no line of the frames followed: $(cat -v terminal.txt)"
grep -Eq 'picture [0-9]+ of 24, about [0-9]+ s left' terminal.txt ||
    fail "on a terminal, no line of the pictures made: $(cat -v terminal.txt)"
grep -q 'frame [0-9]* of' err.txt && fail "off a terminal, a progress line: $(cat -v err.txt)"

# A wrong --eye-angle is a usage error.
"$frames" --eye-angle=0.2 ccw.mp4 out 2> err.txt
[ $? = 2 ] && grep -q -- "--eye-angle takes degrees" err.txt || fail "--eye-angle=0.2: $(cat err.txt)"

# Bad files: one line naming the file, status 1, OUTPUT as it was.
mkdir -p kept && echo before > kept/Image1.jpg
check_bad() {  # FILE WORDS
    local file=$1 words=$2
    # In a session of its own: whatever it leaves running is found by its process group.
    setsid "$frames" "$file" kept 2> err.txt &
    local pid=$!
    wait $pid
    local status=$?
    sleep 0.1
    if pgrep -g $pid > /dev/null; then
        fail "$file: left a process running: $(pgrep -a -g $pid)"
        pkill -KILL -g $pid
    fi
    [ $status = 1 ] || fail "$file: status $status"
    [ "$(wc -l < err.txt)" = 1 ] || fail "$file: $(wc -l < err.txt) lines: $(cat err.txt)"
    grep -q "^carousel-frames: $file: .*$words" err.txt || fail "$file: '$(cat err.txt)' lacks '$words'"
    [ "$(ls kept)" = Image1.jpg ] && [ "$(cat kept/Image1.jpg)" = before ] || fail "$file: OUTPUT changed"
}
check_bad text.mp4 "."
check_bad empty.mp4 "empty"
check_bad audio.mp4 "."
check_bad cut.webm "turn"
check_bad noise.mp4 "."
check_bad partial.mp4 "holds about 0\.[0-9] of a turn"
check_bad still.mp4 "nothing turning"
check_bad fast.mp4 "distinct views"
check_bad wide.mp4 "4096"
[ $failures = 0 ] && echo "all passed"
exit $((failures > 0))
