#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's key bindings for i3 and openbox, as written there, under the
# real window manager on a private display: Super+z hides the focused
# window, Super+Shift+z shows it again, and Super+Ctrl+z runs the menu
# script, saved where the README says, with a stand-in for the menu that
# picks the first line. A binding of the bare z would fail here, as no key
# pressed without Super reaches it.
# usage: keys_test.sh SOURCE-DIR STOWIN SAMPLE-WINDOWS
set -euo pipefail
src=$1 stowin_program=$2
SAMPLE_WINDOWS=$3
. "$src/scripts/lib.sh"
. "$src/tests/recipes/readme.sh"

# In the form that scripts/check reads a skip's reason from.
skipped() { printf '%s: Skipped\n%s\n' "${0##*/}" "$*"; }
for tool in xdotool xprop; do
    command -v $tool >/dev/null || { skipped "$tool is not installed"; exit 77; }
done

# i3_config DIR, openbox_config DIR: the README's lines in a configuration
# that starts no bar; each sets start to the command that starts the manager
# on it.
i3_config() {
    { printf '# i3 config file (v4)\nfont pango:monospace 8\n'; readme_block "$src/README.md" "^in i3's"; } >"$1/config"
    start=(i3 -c "$1/config")
}
openbox_config() {
    {
        printf '<?xml version="1.0"?>\n<openbox_config xmlns="http://openbox.org/3.4/rc">\n<keyboard>\n'
        readme_block "$src/README.md" "^in openbox's"
        printf '</keyboard>\n</openbox_config>\n'
    } >"$1/rc.xml"
    start=(openbox --config-file "$1/rc.xml")
}

# until_so WHAT COMMAND...: waits, 10 s at most, until COMMAND succeeds.
until_so() {
    local what=$1
    shift
    for _ in $(seq 200); do
        "$@" && return 0
        sleep 0.05
    done
    echo "FAIL: $what"
    return 1
}
manager_ready() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id #'; }
focused() { xprop -root _NET_ACTIVE_WINDOW | grep -q "window id # $1\$"; }
hidden() { "$stowin_program" list | grep -q "^$1 "; }
shown() { "$stowin_program" list | grep -qx '\[stowin\] No hidden windows' && "$stowin_program" | grep -q "^$1 "; }

# open_focused: a sample window, its id in w, once the manager has focused
# it. A manager may take the root before it handles map requests and drop
# one that comes in between (openbox): then another window is tried.
open_focused() {
    local attempt
    for attempt in $(seq 10); do
        mkdir "$tmp/$attempt"
        start_sample_windows "$tmp/$attempt" one || return 1
        w=$(cat "$tmp/$attempt/ids")
        for _ in $(seq 60); do
            focused "$w" && return 0
            sleep 0.05
        done
        stop_sample_windows
    done
    echo "FAIL: $manager focuses the window"
    return 1
}

# keys MANAGER: the bindings under MANAGER, on a display of its own.
keys() (
    local manager=$1 w start
    start_private_session
    mkdir -p "$tmp/bin" "$tmp/home/.local/bin"
    ln -s "$stowin_program" "$tmp/bin/stowin"
    printf '#!/bin/sh\nhead -n 1\n' >"$tmp/bin/dmenu"
    readme_block "$src/README.md" '^\*\*Picking from a menu\.\*\*' >"$tmp/home/.local/bin/stowin-menu"
    chmod +x "$tmp/bin/dmenu" "$tmp/home/.local/bin/stowin-menu"
    "${manager}_config" "$tmp"
    HOME=$tmp/home PATH=$tmp/bin:$PATH "${start[@]}" >"$tmp/log" 2>&1 &
    local pid=$!
    trap 'kill $pid 2>/dev/null; end_private_session' EXIT
    "$stowin_program" clear >/dev/null
    if ! { until_so "$manager takes the root" manager_ready &&
        open_focused &&
        xdotool key super+z && until_so "Super+z hides it" hidden "$w" &&
        xdotool key super+shift+z && until_so "Super+Shift+z shows it" shown "$w" &&
        until_so "$manager focuses it again" focused "$w" &&
        xdotool key super+z && until_so "Super+z hides it again" hidden "$w" &&
        xdotool key super+ctrl+z && until_so "Super+Ctrl+z shows it from the menu" shown "$w"; }; then
        cat "$tmp/log"
        "$stowin_program" clear >/dev/null
        return 1
    fi
    stop_sample_windows
)

failed=0 skips=0
for manager in i3 openbox; do
    if ! command -v $manager >/dev/null; then
        skipped "$manager is not installed"
        skips=1
    elif keys $manager; then
        echo "ok:   $manager"
    else
        echo "FAIL: $manager"
        failed=1
    fi
done
[ $failed -eq 0 ] || exit 1
[ $skips -eq 0 ] || exit 77
