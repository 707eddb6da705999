#!/bin/bash
# The window program's start, case by case: --help and --version answer
# without a display, and say in one line with exit code 1 when their text
# cannot be written (standard output on a full device); an unknown argument,
# or a Qt option without its value, is refused with exit code 2 before any
# display is looked for, while Qt's options with their values pass; and
# every way of lacking a usable display gives one line on
# stderr, naming coordgame-headless and xvfb-run, and exit code 1, never an
# abort. Each case runs in an environment holding only PATH, HOME and the
# case's variables.
#
# usage: window_start.sh PROGRAM VERSION

set -u
source "$(dirname "$0")/window_lib.sh"
program=$1
version=$2

# A display number with no server behind it.
free=4711
while [ -e /tmp/.X11-unix/X$free ]; do free=$((free + 1)); done

runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT

no_display='^coordgame: no usable display.*coordgame-headless.*xvfb-run -a '
# name | arguments | variables | exit code | stdout (regex), or empty | stderr, one line (regex), or empty
# [| where stdout goes instead of a file]
cases=(
    "--version, no display|--version||0|^coordgame ${version//./\\.}\$|"
    "--help, no display|--help||0|^Usage: coordgame \\[OPTION\\]|"
    "--version onto a full device|--version||1||^coordgame: cannot write the version to standard output: No space left on device\$|/dev/full"
    "--help onto a full device|--help||1||^coordgame: cannot write the help to standard output: No space left on device\$|/dev/full"
    "unknown argument|--no-such-option|QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$runtime|2||^coordgame: unknown argument '--no-such-option'"
    "unknown argument, no display|--bogus||2||^coordgame: unknown argument '--bogus'; coordgame --help lists the options\$"
    "unknown argument, DISPLAY naming no server|--bogus|DISPLAY=:$free|2||^coordgame: unknown argument '--bogus'"
    "unknown argument after Qt's options, no display|-style Fusion --reverse --bogus||2||^coordgame: unknown argument '--bogus'"
    "a word that is no option, no display|run||2||^coordgame: unknown argument 'run'"
    "Qt's option without its value, no display|-style||2||^coordgame: Qt's option '-style' needs a value"
    "Qt's options with values, no display|-style Fusion --reverse -qwindowtitle --bogus -style=Fusion -nograb||1||$no_display"
    "-display naming no server, nothing set|-display :$free||1||^coordgame: no usable display to open the window on \\(could not connect to display :$free\\); .*xvfb-run -a "
    "nothing set|||1||$no_display"
    "DISPLAY empty||DISPLAY=|1||$no_display"
    "DISPLAY naming no server||DISPLAY=:$free|1||$no_display"
    "DISPLAY malformed||DISPLAY=no-such-display|1||$no_display"
    "only WAYLAND_DISPLAY, no compositor||WAYLAND_DISPLAY=wayland-$free XDG_RUNTIME_DIR=$runtime|1||$no_display"
    "QT_QPA_PLATFORM=xcb, no DISPLAY||QT_QPA_PLATFORM=xcb|1||$no_display"
    "QT_QPA_PLATFORM naming no plugin||QT_QPA_PLATFORM=no-such-plugin DISPLAY=:$free|1||$no_display"
)

ulimit -c 0
failures=0
for c in "${cases[@]}"; do
    IFS='|' read -r name arguments variables code out err target <<<"$c"
    read -r -a arguments <<<"$arguments"
    read -r -a variables <<<"$variables"
    : >"$runtime/stdout"
    env -i PATH="$PATH" HOME="${HOME:-/root}" "${variables[@]}" \
        timeout 300 "$program" "${arguments[@]}" >"${target:-$runtime/stdout}" 2>"$runtime/stderr"
    rc=$?
    problems=()
    [ "$rc" = "$code" ] || problems+=("exit code $rc, not $code")
    if [ -z "$out" ]; then
        [ ! -s "$runtime/stdout" ] || problems+=("output on stdout")
    else
        grep -Eq -- "$out" "$runtime/stdout" || problems+=("stdout does not match '$out'")
    fi
    if [ -z "$err" ]; then
        [ ! -s "$runtime/stderr" ] || problems+=("output on stderr")
    else
        [ "$(wc -l <"$runtime/stderr")" = 1 ] || problems+=("not exactly one line on stderr")
        grep -Eq -- "$err" "$runtime/stderr" || problems+=("stderr does not match '$err'")
    fi
    if ((${#problems[@]})); then
        echo "FAIL $name: ${problems[*]}; stdout, stderr:"
        sed 's/^/    /' "$runtime/stdout" "$runtime/stderr"
        failures=$((failures + 1))
    else
        echo "ok   $name: $(head -n 1 "$runtime/stderr" "$runtime/stdout" 2>/dev/null | grep -v '^==>' | grep . | head -n 1)"
    fi
done
((failures == 0)) || fail "$failures of ${#cases[@]} cases"
