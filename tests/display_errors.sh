#!/bin/bash
# Every way of lacking a usable display makes the window program print one
# line to stderr, naming coordgame-headless and xvfb-run, and exit with code
# 1; none aborts. Each case runs in an environment holding only PATH, HOME and
# the case's variables.
#
# usage: display_errors.sh PROGRAM

set -u
source "$(dirname "$0")/window_lib.sh"
program=$1

# A display number with no server behind it.
free=4711
while [ -e /tmp/.X11-unix/X$free ]; do free=$((free + 1)); done

runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT

# name | variables
cases=(
    "nothing set|"
    "DISPLAY empty|DISPLAY="
    "DISPLAY naming no server|DISPLAY=:$free"
    "DISPLAY malformed|DISPLAY=no-such-display"
    "only WAYLAND_DISPLAY, no compositor|WAYLAND_DISPLAY=wayland-$free XDG_RUNTIME_DIR=$runtime"
    "QT_QPA_PLATFORM=xcb, no DISPLAY|QT_QPA_PLATFORM=xcb"
    "QT_QPA_PLATFORM naming no plugin|QT_QPA_PLATFORM=no-such-plugin DISPLAY=:$free"
)

ulimit -c 0
failures=0
for c in "${cases[@]}"; do
    name=${c%%|*}
    read -r -a variables <<<"${c#*|}"
    stdout=$(env -i PATH="$PATH" HOME="${HOME:-/root}" "${variables[@]}" \
                 timeout 20 "$program" 2>"$runtime/stderr")
    rc=$?
    stderr=$(cat "$runtime/stderr")
    lines=$(wc -l <"$runtime/stderr")
    problems=()
    [ "$rc" = 1 ] || problems+=("exit code $rc")
    [ "$lines" = 1 ] || problems+=("$lines lines on stderr")
    [ -z "$stdout" ] || problems+=("output on stdout")
    grep -q 'xvfb-run' <<<"$stderr" || problems+=("no xvfb-run hint")
    grep -q 'coordgame-headless' <<<"$stderr" || problems+=("coordgame-headless not named")
    if ((${#problems[@]})); then
        echo "FAIL $name: ${problems[*]}; stderr:"
        echo "$stderr" | sed 's/^/    /'
        failures=$((failures + 1))
    else
        echo "ok   $name: $stderr"
    fi
done
((failures == 0)) || fail "$failures of ${#cases[@]} cases"
