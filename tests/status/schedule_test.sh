#!/bin/sh
# SPDX-License-Identifier: MIT
# The example host keeps its period while its display is slow: x_relay holds
# every byte 20 ms each way, so each line's LED reading takes round trips
# of 40 ms. Under strace, counted rather than timed:
#   - every sleep is clock_nanosleep with TIMER_ABSTIME on CLOCK_MONOTONIC,
#     and the deadlines keep to the period's grid;
#   - right after each wake-up the counters are read, before the display is
#     reached, so the rates cover one period;
#   - with work longer than the period (-t 50, each line at least 80 ms),
#     the deadlines stay on the grid and skip the periods missed: by the
#     second wake-up the host is a whole period behind.
# usage: schedule_test.sh STATUSLINE X_RELAY
set -eu
exe=$1 relay=$2
for tool in Xvfb strace; do
    command -v $tool >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
dir=$(mktemp -d)
xvfb= relay_pid=
cleanup() {
    [ -z "$relay_pid" ] || kill "$relay_pid" 2>/dev/null || true
    [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
    wait
    rm -rf "$dir"
}
trap cleanup EXIT

# Each read waits for the line its writer prints once ready.
mkfifo "$dir/displayfd" "$dir/relay"
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 640x480x24 3>"$dir/displayfd" 2>/dev/null &
xvfb=$!
read -r number <"$dir/displayfd"
"$relay" --server ":$number" --delay 20 >"$dir/relay" &
relay_pid=$!
exec 4<"$dir/relay"
read -r word display <&4
[ "$word" = display ] || { echo "x_relay did not start" >&2; exit 1; }
mkdir "$dir/counted"

# trace PERIOD LINES: runs the host through the relay; its trace in
# $dir/trace, its deadlines in ns past the first in $dir/steps.
# LeakSanitizer refuses to run under a tracer; the rest of a sanitized
# build works there.
trace() {
    DISPLAY=$display ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -e trace=clock_nanosleep,openat,connect -e signal=none \
        -o "$dir/trace" "$exe" -d "$dir/counted" -t "$1" -n "$2" >"$dir/out"
    [ "$(wc -l <"$dir/out")" -eq "$2" ] || { echo "expected $2 lines" >&2; exit 1; }
    if grep 'clock_nanosleep(' "$dir/trace" | grep -v 'clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, {tv_sec=[0-9]*, tv_nsec=[0-9]*}'; then
        echo "a sleep that is not to an absolute deadline" >&2
        exit 1
    fi
    sed -n 's/.*clock_nanosleep(.*tv_sec=\([0-9]*\), tv_nsec=\([0-9]*\).*/\1 \2/p' "$dir/trace" |
        awk 'NR == 1 { s = $1; n = $2 } { print ($1 - s) * 1000000000 + ($2 - n) }' >"$dir/steps"
    [ "$(wc -l <"$dir/steps")" -eq $(($2 - 1)) ] || { echo "expected $(($2 - 1)) sleeps" >&2; cat "$dir/trace" >&2; exit 1; }
}

# On the period's grid and rising; a machine stalled past a whole period
# may skip one, so the steps themselves are not pinned.
trace 1000 4
awk 'NR > 1 && ($1 <= last || $1 % 1000000000 != 0) { bad = 1 }
     { last = $1 }
     END { exit bad }' "$dir/steps" ||
    { echo "the deadlines do not keep to the period:" >&2; cat "$dir/steps" >&2; exit 1; }
# After each wake-up: both counters, then the display.
awk '
    /clock_nanosleep\(/ { woke = 1; seen = ""; next }
    woke && /openat\(.*\/statistics\/(rx|tx)_bytes"/ { seen = seen (/rx_bytes/ ? "r" : "t"); next }
    woke && /connect\(/ { if (seen != "rt") bad = 1; woke = 0; checked++ }
    END { exit bad || checked != 3 }
' "$dir/trace" || { echo "the counters are not read first after each wake-up" >&2; cat "$dir/trace" >&2; exit 1; }
sed -n 2p "$dir/out" | grep -Eq '^lo rx ([0-9.]+ ([KMGTPE]i)?B/s|n/a) tx .* \| leds [cC][nN] \| '

trace 50 3
awk 'NR > 1 && ($1 <= last || $1 % 50000000 != 0) { bad = 1 }
     NR > 1 && $1 - last > 50000000 { skipped = 1 }
     { last = $1 }
     END { exit bad || !skipped }' "$dir/steps" ||
    { echo "an overrun left the grid or did not skip:" >&2; cat "$dir/steps" >&2; exit 1; }
