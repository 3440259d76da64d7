#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs the example host for a few lines, with a short and a long directory
# path, and checks that it refuses bad arguments with its usage text.
set -eu
exe=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/counted"
touch "$dir/counted/a" "$dir/counted/.b"

"$exe" -i lo -l cn -d "$dir/counted" -t 100 -n 3 >"$dir/out" 2>"$dir/err"
cat "$dir/out"
[ "$(wc -l <"$dir/out")" -eq 3 ] || { echo "expected 3 lines" >&2; exit 1; }
# The first line has no earlier reading; later ones show rates, unless
# loopback has never carried a byte.
sed -n 1p "$dir/out" | grep -q '^lo rx n/a tx n/a |'
sed -n 3p "$dir/out" | grep -Eq '^lo rx ([0-9.]+ ([KMGTPE]i)?B/s|n/a) tx ([0-9.]+ ([KMGTPE]i)?B/s|n/a) \| leds ([cC][nN]|n/a) \| .* 2 entries \| load [0-9]+\.[0-9]{2} [0-9]+\.[0-9]{2} [0-9]+\.[0-9]{2}$'

# A directory path longer than any fixed line buffer is printed whole.
long=$dir/counted
for i in 1 2 3 4 5 6 7 8 9 10; do
    long=$long/$(printf "%0200d" "$i")
done
mkdir -p "$long"
touch "$long/a" "$long/b"
"$exe" -d "$long" -n 1 >"$dir/out" 2>"$dir/err"
grep -qF " | $long 2 entries | load " "$dir/out" || { echo "the long path was cut" >&2; cat "$dir/out" >&2; exit 1; }

for args in "-t 0" "-t 10x" "-n -1" "-q" "-i" "extra"; do
    if "$exe" $args -n 1 >/dev/null 2>"$dir/err"; then
        echo "accepted bad arguments: $args" >&2
        exit 1
    fi
    grep -q '^usage: ' "$dir/err" || { echo "no usage text for: $args" >&2; cat "$dir/err" >&2; exit 1; }
done
"$exe" -h | grep -q '^usage: '
