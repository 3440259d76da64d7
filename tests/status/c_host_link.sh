#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds c_host.c with the C compiler alone and runs it.
#   built:     against the library in the build tree
#   installed: installs the library into a scratch prefix and takes the
#              flags from its pkg-config file
# usage: c_host_link.sh MODE CC HOST.c LIBRARY HEADER-DIR BUILD-DIR OUT [CFLAGS...]
set -eu
mode=$1 cc=$2 src=$3 lib=$4 headers=$5 build=$6 out=$7
shift 7

# No reference into the C++ runtime may reach the link.
if nm -u "$lib" | grep -E '__cxa_|__gxx_|_Z'; then
    echo "c_host_link: $lib needs the C++ runtime" >&2
    exit 1
fi

strict="-std=c11 -pedantic -Wall -Wextra -Werror"
case $mode in
built)
    $cc $strict "$@" -I"$headers" "$src" "$lib" -lX11 -o "$out"
    ;;
installed)
    prefix=$out.prefix
    rm -rf "$prefix"
    ${CMAKE:-cmake} --install "$build" --component deskstatus --prefix "$prefix" >/dev/null
    pc=$(dirname "$(find "$prefix" -name deskstatus.pc)")
    for header in deskstatus.h deskstatus_host.h; do
        [ -n "$(find "$prefix" -name $header)" ] || { echo "c_host_link: $header not installed" >&2; exit 1; }
    done
    [ -z "$(find "$prefix" -name status_internal.h)" ] || { echo "c_host_link: internal header installed" >&2; exit 1; }
    flags() { PKG_CONFIG_PATH=$pc pkg-config "$@" deskstatus; }
    pkg-config --exists x11
    # Every link of the static library needs libX11, so the plain flags
    # carry it too.
    flags --print-requires | grep -qx x11
    flags --libs | grep -q -- '-lX11'
    # Plain and static flags both have to produce a working host.
    $cc $strict "$@" "$src" $(flags --cflags --libs) -o "$out"
    $cc $strict "$@" "$src" $(flags --static --cflags --libs) -o "$out.static"
    "$out.static" >/dev/null
    ;;
*)
    echo "c_host_link: unknown mode $mode" >&2
    exit 2
    ;;
esac
"$out"
