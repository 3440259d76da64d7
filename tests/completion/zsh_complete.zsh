# SPDX-License-Identifier: MIT
# Asks zsh's completion system, in an interactive zsh on a pseudo-terminal,
# for the words it offers at the end of a command line, and writes them to
# OUT, one a line. Each word is caught as compadd adds it.
# usage: zsh -f zsh_complete.zsh FUNCTION-DIR LINE OUT
zmodload zsh/zpty
dir=$1 line=$2 out=$3
: >$out

zpty shell zsh -f -i
# Type only at a prompt: zle drops what was typed ahead when it starts. The
# prompt is built so that the echo of the command setting it does not match.
ready() { zpty -r shell chunk '*<ready> ' }
zpty -w shell 'p=ready; PS1="<$p> "'
ready
zpty -w shell "fpath=(${(q)dir} \$fpath); autoload -Uz compinit; compinit -u -D"
ready
# Queries (-O, -A, -D) pass through; additions are recorded, then made.
zpty -w shell "compadd() {
    if (( \${@[(I)-[OAD]*]} )); then builtin compadd \"\$@\"; return; fi
    local -a found
    builtin compadd -O found \"\$@\"
    (( \$#found )) && print -rl -- \$found >>${(q)out}
    builtin compadd \"\$@\"
}"
ready
# Tab, then clear the line and leave.
zpty -w -n shell "$line"$'\t\C-u'
zpty -w shell exit
while zpty -r shell chunk; do :; done
zpty -d shell
