#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's menu script, as written there and saved as an executable,
# with a stand-in for the menu that picks the first line or, as on Escape,
# nothing, against the build's program on a private display with real
# windows. Only a window picked may reach "stowin show".
# usage: menu_test.sh SOURCE-DIR STOWIN SAMPLE-WINDOWS
set -euo pipefail
src=$1 stowin_program=$2
SAMPLE_WINDOWS=$3
. "$src/scripts/lib.sh"
. "$src/tests/recipes/readme.sh"
start_private_session

readme_block "$src/README.md" '^\*\*Picking from a menu\.\*\*' >"$tmp/stowin-menu"
grep -q 'stowin show' "$tmp/stowin-menu" || { echo "FAIL: no menu recipe in README.md"; exit 1; }
chmod +x "$tmp/stowin-menu"

# stowin logs each command it is given; dmenu keeps what it was offered.
mkdir "$tmp/bin"
cat >"$tmp/bin/stowin" <<EOS
#!/bin/sh
echo "\$*" >>"$tmp/commands"
exec "$stowin_program" "\$@"
EOS
cat >"$tmp/bin/dmenu" <<EOS
#!/bin/sh
cat >"$tmp/offered"
case \$PICK in
first) head -n 1 "$tmp/offered" ;;
*) exit 1 ;;
esac
EOS
chmod +x "$tmp/bin/stowin" "$tmp/bin/dmenu"
export PATH="$tmp/bin:$PATH"

failed=0
# pick WHAT CHOICE COMMANDS OUTPUT OFFERED: the recipe with the menu picking
# CHOICE (first or nothing) runs exactly the stowin COMMANDS (lines), prints
# OUTPUT, and the menu was offered OFFERED.
pick() {
    local what=$1
    : >"$tmp/commands"
    rm -f "$tmp/offered"
    PICK=$2 "$tmp/stowin-menu" >"$tmp/out" 2>&1 || true
    if [ "$(cat "$tmp/commands")" = "$3" ] && [ "$(cat "$tmp/out")" = "$4" ] &&
        [ "$(cat "$tmp/offered" 2>/dev/null)" = "$5" ]; then
        echo "ok:   $what"
    else
        echo "FAIL: $what"
        printf 'commands:\n%s\noutput:\n%s\noffered:\n%s\n' \
            "$(cat "$tmp/commands")" "$(cat "$tmp/out")" "$(cat "$tmp/offered")"
        failed=1
    fi
}

"$stowin_program" clear >/dev/null
start_sample_windows "$tmp" one two
a=$(sed -n 1p "$tmp/ids")

pick "nothing hidden, Escape: no show" nothing list "" ""
pick "nothing hidden, the first line: no show" first list "" ""
"$stowin_program" hide "$a" >/dev/null
line=$(printf '%s \tone' "$a")
pick "one hidden, Escape: no show" nothing list "" "$line"
pick "one hidden, picked: shown" first "list
show $a" "[stowin] Window $a removed from history and shown" "$line"
"$stowin_program" list | grep -qx '\[stowin\] No hidden windows' || { echo "FAIL: $a is still hidden"; failed=1; }

"$stowin_program" clear >/dev/null
stop_sample_windows
exit $failed
