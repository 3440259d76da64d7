# SPDX-License-Identifier: MIT
# Sourced by the other scripts: the Debian packages each task needs, the
# check that they are there, and the build and display helpers they share.

BUILD_PACKAGES="g++ cmake make pkg-config libx11-dev libxcb1-dev libcairo2-dev libpango1.0-dev libxcb-keysyms1-dev"
RUN_PACKAGES="xvfb"
TEST_PACKAGES="libgtest-dev libgmock-dev xvfb libxtst-dev strace xdotool wmctrl x11-utils x11-apps xterm dwm openbox twm fluxbox icewm xfwm4 mutter kwin-x11 i3-wm awesome jwm matchbox-window-manager ctwm herbstluftwm spectrwm dbus-daemon zsh fish man-db trayer tint2 xcompmgr polybar xfce4-panel"
BENCH_PACKAGES="libbenchmark-dev"
FUZZ_PACKAGES="clang libclang-rt-14-dev"
MEMCHECK_PACKAGES="valgrind xvfb"
ANALYZE_PACKAGES="clang-tidy cppcheck"
XBENCH_PACKAGES="xvfb x11-utils xdotool hyperfine openbox wmctrl time"
PACKAGE_PACKAGES="debhelper dpkg-dev lintian autopkgtest git"

# ensure_packages PKG...: installs what is missing when running as root,
# otherwise prints the one apt-get line to run as root and fails. apt's
# output goes to a log, named before apt starts, so that a long install can
# be followed, and removed once apt has succeeded.
ensure_packages() {
    local missing=() pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q '^install ok installed$'; then
            case " ${missing[*]} " in *" $pkg "*) ;; *) missing+=("$pkg") ;; esac
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        local log status=0 plan count size
        log=$(mktemp /tmp/deskutils-apt.XXXXXX.log)
        DEBIAN_FRONTEND=noninteractive apt-get update -qq >"$log" 2>&1 || status=$?
        # What apt will bring in with them, said before it starts: the
        # whole suite's window managers come to about a thousand packages.
        plan=$(LC_ALL=C apt-get install --assume-no "${missing[@]}" 2>&1 || true)
        count=$(sed -n 's/^[0-9]* upgraded, \([0-9]*\) newly installed.*/\1/p' <<<"$plan")
        size=$(sed -n 's/^Need to get \(.*\) of archives\.$/\1/p' <<<"$plan")
        echo "Installing ${#missing[@]} missing Debian packages, ${count:-some} with what they need" \
            "(${size:-an unknown size} to download; apt's output: $log)"
        [ $status -ne 0 ] ||
            DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >>"$log" 2>&1 ||
            status=$?
        if [ $status -ne 0 ]; then
            echo "apt-get failed with status $status; its output is in $log" >&2
            exit $status
        fi
        rm -f "$log"
    else
        echo "Missing Debian packages. Install them as root with:" >&2
        echo "  apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
}

# configure_and_build DIR CMAKE-ARGS... [-- TARGET...]: configures DIR and
# builds it, or only the targets named after "--", with BUILD_JOBS jobs
# (default: one per processor).
configure_and_build() {
    local dir=$1 args=() targets=() jobs=${BUILD_JOBS:-$(nproc)}
    shift
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do args+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    targets=("$@")
    cmake -S . -B "$dir" "${args[@]}" >/dev/null
    if [ ${#targets[@]} -gt 0 ]; then
        cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
    else
        cmake --build "$dir" -j "$jobs"
    fi
}

# print_skips DIR: each test that the last ctest run in DIR skipped, with
# the reason gtest gave, which ctest's own output leaves out. A script test
# gives its reason in the same form: a line that ends in ": Skipped", then
# the reason.
print_skips() {
    local log=$1/Testing/Temporary/LastTest.log
    [ -f "$log" ] || return 0
    awk '
        /^[0-9]+\/[0-9]+ Test: / { entry = $3; name = "" }
        /^\[ RUN      \] / { name = $NF }
        /: Skipped$/ { skipping = 1; why = ""; next }
        skipping && (/^\[  SKIPPED \]/ || /^<end of output>/) {
            print "  " entry (name == "" ? "" : " " name) ": " why; skipping = 0; next
        }
        skipping && NF { why = why (why == "" ? "" : " ") $0 }
    ' "$log"
}

# start_private_display DIR: starts Xvfb on a free display (it reports the
# number through -displayfd once ready), exports DISPLAY and sets XVFB_PID.
# -noreset keeps its state when the last client leaves.
start_private_display() {
    local dir=$1
    exec 3>"$dir/display"
    Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 800x600x24 2>/dev/null &
    XVFB_PID=$!
    exec 3>&-
    for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
    [ -s "$dir/display" ] || { echo "Xvfb did not start" >&2; return 1; }
    export DISPLAY=":$(head -n 1 "$dir/display")"
}

# start_private_session: a scratch directory in $tmp and a private display,
# both gone when the script exits, with whatever ran on the display.
start_private_session() {
    tmp=$(mktemp -d)
    XVFB_PID=
    trap end_private_session EXIT
    start_private_display "$tmp"
}

end_private_session() {
    exec 4>&-
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$tmp"
}

# start_sample_windows DIR [--hidden] NAME...: opens one named window per
# NAME, kept until stop_sample_windows; their ids land in DIR/ids, one a line.
# --hidden leaves them unmapped and marked, as stowin hide would.
# Needs the stowin-sample-windows program built in $SAMPLE_WINDOWS.
start_sample_windows() {
    local dir=$1
    shift
    mkfifo "$dir/hold"
    local count=$#
    [ "${1:-}" = --hidden ] && count=$((count - 1))
    "$SAMPLE_WINDOWS" "$@" <"$dir/hold" >"$dir/ids" &
    SAMPLE_PID=$!
    exec 4>"$dir/hold"
    for _ in $(seq 100); do [ "$(wc -l <"$dir/ids")" -ge $count ] && return 0; sleep 0.1; done
    echo "the sample windows did not appear" >&2
    return 1
}

stop_sample_windows() {
    exec 4>&-
    wait "$SAMPLE_PID" 2>/dev/null || true
}
