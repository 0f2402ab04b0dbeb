#!/usr/bin/env bash
# Drives a program built with AddressSanitizer and UndefinedBehaviorSanitizer through a short
# session under Xvfb: every command key, keys outside the table, pointer moves inside and beyond
# the window, scrub mode on and off, then Escape. Passes when the program ends with status 0
# and the sanitizers reported nothing.
# Usage: sanitized_session.sh PROGRAM
set -uo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
# The session runs in a second copy of this script under xvfb-run; both share the log.
export SESSION_LOG=${SESSION_LOG:-$(mktemp)}
log=$SESSION_LOG

export ASAN_OPTIONS=detect_leaks=1
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

session() {
    "$program" 2>"$log" &
    local pid=$!
    if ! timeout 30 xdotool search --sync --name "Use: SpaceBar" >/dev/null; then
        echo "FAIL: the window did not appear"; kill "$pid"; return 1
    fi
    xdotool type --delay 60 "+-/*. ,xZ0=-+"
    xdotool key Return Tab BackSpace Up F1
    xdotool mousemove 5 5 sleep 0.3 mousemove 900 700 sleep 0.3
    xdotool click 1 sleep 0.7          # scrub mode on
    xdotool mousemove 500 100 sleep 0.2 mousemove 500 400 sleep 0.2 mousemove 300 400 sleep 0.2
    xdotool click 1 sleep 0.7          # scrub mode off
    xdotool mousemove 500 500 mousedown 1 mousemove 1200 1000 sleep 0.3 mouseup 1 sleep 0.7
    xdotool type --delay 60 "/*/"
    xdotool key Escape
    local status=0
    timeout 30 tail --pid="$pid" -f /dev/null || { echo "FAIL: no exit after Escape"; kill -9 "$pid"; }
    wait "$pid" || status=$?
    return "$status"
}
if [ "${2:-}" = "--inside-xvfb" ]; then
    session
    exit
fi
trap 'rm -f "$log"' EXIT
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bash "$0" "$program" --inside-xvfb
status=$?
cat "$log"
if [ "$status" -ne 0 ]; then
    echo "FAIL: exit status $status"
    exit 1
fi
if grep -qE "Sanitizer|runtime error" "$log"; then
    echo "FAIL: the sanitizers reported a fault"
    exit 1
fi
echo "ok: sanitized session ended with status 0 and no report"
