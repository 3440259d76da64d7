# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the recipe tests, which take their recipes from README.md.

# readme_block FILE PATTERN: the lines of the first fenced block after the
# first line of FILE that matches PATTERN (an awk regular expression).
readme_block() {
    # Through the environment, as -v would take the backslashes for escapes.
    pattern=$2 awk '
        done { next }
        $0 ~ ENVIRON["pattern"] { found = 1 }
        found && /^```/ { if (inside) done = 1; else inside = 1; next }
        inside { print }
    ' "$1"
}
