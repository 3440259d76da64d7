#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The section 3 pages as a C programmer meets them, installed from the build
# tree into a scratch prefix: each renders with no warning, each name that
# stands for a page leads man to it, and the example program in each page,
# taken from between its "begin example" and "end example" lines, builds
# with the page's own pkg-config line and runs (printing what the page
# shows, where it shows it).
# usage: manpages_test.sh BUILD-DIR MANDIR LIBDIR CC [CFLAGS...]
set -euo pipefail
build=$1 mandir=$2 libdir=$3 cc=$4
shift 4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
for component in deskstatus cellmarks; do
    cmake --install "$build" --component $component --prefix "$prefix" >/dev/null
done
export LC_ALL=C.UTF-8 MANWIDTH=80 MANPATH=$prefix/$mandir PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
unset DISPLAY

failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# block PAGE WHAT: the lines between ".\" begin WHAT" and ".\" end WHAT",
# with the roff escapes the pages use turned back into plain characters.
block() {
    sed -n "/^\\.\\\\\" begin $2\$/,/^\\.\\\\\" end $2\$/{//!p}" "$1" |
        sed 's/\\-/-/g; s/\\(aq/'"'"'/g; s/\\&//g; s/\\e/\\/g'
}

# page NAME LIBRARY ALIAS...: the page NAME.3 of LIBRARY and the names that
# lead to it.
page() {
    local name=$1 library=$2 file=$prefix/$mandir/man3/$1.3 alias
    shift 2
    if man --warnings -l "$file" >"$tmp/$name.txt" 2>"$tmp/err" && [ ! -s "$tmp/err" ] &&
        grep -q '^EXAMPLE' "$tmp/$name.txt"; then
        echo "ok:   $name(3) renders with no warning"
    else
        cat "$tmp/err"
        fail "$name(3) renders with warnings"
    fi
    for alias in "$@"; do
        if man --warnings 3 "$alias" >"$tmp/alias.txt" 2>"$tmp/err" && [ ! -s "$tmp/err" ] &&
            cmp -s "$tmp/alias.txt" "$tmp/$name.txt"; then
            echo "ok:   man 3 $alias shows $name(3)"
        else
            cat "$tmp/err"
            fail "man 3 $alias does not show $name(3)"
        fi
    done

    block "$file" example >"$tmp/$name.c"
    if [ ! -s "$tmp/$name.c" ]; then
        fail "$name(3) has no marked example"
    # shellcheck disable=SC2046 # the flags are words
    elif ! "$cc" -std=c11 -pedantic -Wall -Wextra -Werror -o "$tmp/$name" "$tmp/$name.c" \
        $(pkg-config --cflags --libs "$library") "${cflags[@]}" >"$tmp/err" 2>&1; then
        cat "$tmp/err"
        fail "the example of $name(3) does not build"
    elif ! "$tmp/$name" >"$tmp/$name.out" 2>/dev/null; then
        fail "the example of $name(3) fails"
    else
        block "$file" output >"$tmp/$name.expected"
        if [ -s "$tmp/$name.expected" ] && ! cmp -s "$tmp/$name.out" "$tmp/$name.expected"; then
            diff "$tmp/$name.expected" "$tmp/$name.out" || true
            fail "the example of $name(3) prints other than the page shows"
        else
            echo "ok:   the example of $name(3) builds with pkg-config and runs"
        fi
    fi
}
cflags=("$@")
set --
page deskstatus deskstatus netspeed_rx netspeed_tx ledflags entrycount sysdemand
page diacritic_to_num cellmarks cellmarks
# The host in deskstatus(3) prints a line per period; two, here.
[ "$(wc -l <"$tmp/deskstatus.out")" -eq 2 ] || fail "the example of deskstatus(3) prints no two lines"
exit $failed
