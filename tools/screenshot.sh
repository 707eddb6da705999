#!/usr/bin/env bash
# Installs what is missing, builds, and takes a picture of the window in the
# middle of a run under Xvfb: Start is clicked, and StopContinue pauses the
# run SECONDS after the initial picture appeared (the run itself begins one
# second after it). The picture is the window's client area, as a PNG.
#
# usage: bash tools/screenshot.sh [FILE.png [SECONDS]]    (default docs/window.png 1.1)
source "$(dirname "$0")/setup.sh"
EnsurePackages "${ProgramPackages[@]}" "${TestPackages[@]}"
out=$(realpath -m "${1:-docs/window.png}")
seconds=${2:-1.1}
Build
mkdir -p "$(dirname "$out")"
exec timeout 120 xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash -c '
    set -u
    source tests/window_lib.sh
    program=build/ui/coordgame
    probe=build/tests/window_x11_probe
    out=$1
    seconds=$2
    open_window "$program"
    sleep 0.5
    painted() {
        read -r _ black _ white _ other < <("$probe" colours "$wid" 0 0 800 746)
        [ "$other" = 0 ]
    }
    xdotool mousemove --window "$wid" 954 44 click 1             # Start
    poll 20 painted || fail "the lattice was not painted"
    sleep "$seconds"
    xdotool mousemove --window "$wid" 954 100 click 1            # StopContinue
    xdotool mousemove --window "$wid" 900 400                    # away from the buttons
    sleep 0.5
    "$probe" save "$wid" "$out" || fail "could not save the picture"
    echo "saved $out"
' screenshot "$out" "$seconds"
