#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Loads stowin's completion into the real bash, zsh and fish, asks each for
# the words at the end of a command line, on a private display with real
# windows, and checks that all three offer the same, expected words.
# usage: completion_test.sh SOURCE-DIR STOWIN SAMPLE-WINDOWS
set -euo pipefail
src=$1
SAMPLE_WINDOWS=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$src/scripts/lib.sh"
start_private_session

# The line starts with the build's program under the name stowin; the stowin
# on PATH is a decoy, so a completion that ran that one would offer its id.
mkdir "$tmp/bin" "$tmp/path" "$tmp/zsh" "$tmp/fish"
ln -s "$2" "$tmp/bin/stowin"
printf '#!/bin/sh\nprintf "0xdec0y \\tdecoy\\n"\n' >"$tmp/path/stowin"
chmod +x "$tmp/path/stowin"
export PATH="$tmp/path:$PATH"
stowin=$tmp/bin/stowin
# Where each shell looks for them once installed.
cp "$src/stowin/stowin.zsh-completion" "$tmp/zsh/_stowin"
cp "$src/stowin/stowin.fish-completion" "$tmp/fish/stowin.fish"

complete_bash() {
    bash --norc --noprofile -c '
        source "$1"
        line=$2
        read -ra COMP_WORDS <<<"$line"
        [[ $line == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_LINE=$line COMP_POINT=${#line}
        # The function registered for the command, found as bash finds it.
        registered=$(complete -p "${COMP_WORDS[0]}" 2>/dev/null || complete -p "${COMP_WORDS[0]##*/}")
        [[ $registered =~ -F\ ([^ ]+) ]]
        "${BASH_REMATCH[1]}" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}"' _ "$src/stowin/stowin.bash-completion" "$1"
}
complete_zsh() {
    zsh -f "$here/zsh_complete.zsh" "$tmp/zsh" "$1" "$tmp/zsh.out"
    cat "$tmp/zsh.out"
}
complete_fish() {
    fish --no-config -c 'set -g fish_complete_path $argv[1]; complete -C $argv[2]' \
        "$tmp/fish" "$1" | cut -f1
}

failed=0
# check ARGS EXPECTED...: completing "stowin ARGS" offers EXPECTED, in any
# order, in every shell. No case relies on matching other than by prefix,
# which is all bash and zsh do by default.
check() {
    local args=$1 want got shell
    shift
    want=$(printf '%s\n' "$@" | sed '/^$/d' | sort)
    for shell in bash zsh fish; do
        got=$(complete_$shell "$stowin $args" | sed '/^$/d' | sort -u)
        if [ "$got" = "$want" ]; then
            echo "ok:   $shell: stowin $args"
        else
            echo "FAIL: $shell: stowin $args: offered [${got//$'\n'/ }], wanted [${want//$'\n'/ }]"
            failed=1
        fi
    done
}

"$stowin" clear >/dev/null
start_sample_windows "$tmp" one two three
a=$(sed -n 1p "$tmp/ids") b=$(sed -n 2p "$tmp/ids") c=$(sed -n 3p "$tmp/ids")

# With nothing recorded, the listing holds only a message.
check "show " last
"$stowin" hide "$b" >/dev/null

check "" hide show restore list clear help
check "re" restore
check "h" hide help
check "x"
check "hide " "$a" "$c" active
check "hide 0x" "$a" "$c"
check "hide a" active
check "show " "$b" last
check "show 0x" "$b"
check "show l" last
check "list "
check "hide $a "

"$stowin" clear >/dev/null
stop_sample_windows
exit $failed
