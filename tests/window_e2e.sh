#!/bin/bash
# End-to-end test of the coordgame window under Xvfb.
#
# Without a display the program must say so and fail. Under Xvfb it must open
# its window with the caption, paint the lattice (black and white only) when
# Start is clicked, and end with exit code 0 when asked to close the way a
# window manager's close box does, while the run is going on.
#
# usage: window_e2e.sh PROGRAM PROBE      (PROBE: the window_x11_probe binary)

set -u
source "$(dirname "$0")/window_lib.sh"

if [ "${1:-}" != --under-xvfb ]; then
    program=$1
    probe=$2
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$program" 2>&1)
    rc=$?
    { [ $rc -ne 0 ] && [ $rc -ne 124 ]; } || fail "without a display: exit code $rc"
    grep -q "xvfb-run" <<<"$out" || fail "without a display: no hint to use Xvfb: $out"
    echo "without a display: exit code $rc, said: $out"
    exec timeout 90 xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" --under-xvfb "$program" "$probe"
fi

program=$2
probe=$3

open_window "$program"
echo "window $wid: $(xdotool getwindowname "$wid")"

# Pixel counts of the lattice area that the default window size shows.
lattice_counts() {
    read -r _ black _ white _ other < <("$probe" colours "$wid" 0 0 800 746)
}
background_only() { lattice_counts && [ "$black" = 0 ] && [ "$white" = 0 ] && [ "$other" = $((800 * 746)) ]; }
lattice_painted() { lattice_counts && [ "$other" = 0 ] && [ "$black" -gt 0 ] && [ "$white" -gt 0 ]; }

poll 20 background_only || fail "before Start the lattice area is not plain background: black $black white $white other $other"
sleep 0.5  # let the window settle before clicking into it

xdotool mousemove --window "$wid" 954 44 click 1  # the middle of Start
poll 20 lattice_painted || fail "after Start the lattice is not painted: black $black white $white other $other"
echo "after Start: black $black white $white other $other"

close_expecting_exit_0 "$probe"
echo "closed during the run: exit code 0"
