#!/bin/bash
# End-to-end test of the coordgame window under Xvfb.
#
# Without a display the program must say so and fail. Under Xvfb it must open
# its window with the caption, paint the lattice (black and white only) when
# Start is clicked, and end with exit code 0 when asked to close the way a
# window manager's close box does, while the run is going on. It must also
# end with exit code 0, and without X errors on stderr, when another client
# destroys its window (xdotool windowclose, which calls XDestroyWindow):
# before Start, during a run and while the run is paused. Qt's own options,
# with their values, pass its check of the command line and reach Qt.
#
# usage: window_e2e.sh PROGRAM PROBE      (PROBE: the window_x11_probe binary)

set -u
source "$(dirname "$0")/window_lib.sh"

if [ "${1:-}" != --under-xvfb ]; then
    program=$1
    probe=$2
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 300 "$program" 2>&1)
    rc=$?
    { [ $rc -ne 0 ] && [ $rc -ne 124 ]; } || fail "without a display: exit code $rc"
    grep -q "xvfb-run" <<<"$out" || fail "without a display: no hint to use Xvfb: $out"
    echo "without a display: exit code $rc, said: $out"
    # -noreset: an X server resets when its last client leaves, and a window
    # opened right after one closed could find it resetting.
    exec timeout 1200 xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash "$0" --under-xvfb "$program" "$probe"
fi

program=$2
probe=$3
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT

# Pixel counts of the lattice area that the default window size shows.
lattice_counts() {
    read -r _ black _ white _ other < <("$probe" colours "$wid" 0 0 800 746)
}
background_only() { lattice_counts && [ "$black" = 0 ] && [ "$white" = 0 ] && [ "$other" = $((800 * 746)) ]; }
lattice_painted() { lattice_counts && [ "$other" = 0 ] && [ "$black" -gt 0 ] && [ "$white" -gt 0 ]; }

start_run() {
    sleep 0.5  # let the window settle before clicking into it
    xdotool mousemove --window "$wid" 954 44 click 1  # the middle of Start
    poll 120 lattice_painted || fail "after Start the lattice is not painted: black $black white $white other $other"
}

open_window "$program"
echo "window $wid: $(xdotool getwindowname "$wid")"
poll 120 background_only || fail "before Start the lattice area is not plain background: black $black white $white other $other"
start_run
echo "after Start: black $black white $white other $other"
close_expecting_exit_0 "$probe"
echo "closed during the run: exit code 0"

# The window destroyed by another client, in each state of the run.
for state in "before Start" "during a run" "while paused"; do
    # Only the program's stderr goes to $errors: a failure of the test's
    # own (no window) is said on the test's stderr.
    open_window bash -c 'exec "$0" 2>"$1"' "$program" "$errors"
    case $state in
    "during a run") start_run ;;
    "while paused")
        start_run
        xdotool mousemove --window "$wid" 954 100 click 1  # StopContinue
        sleep 2  # into the paused loop's one-second sleeps
        ;;
    esac
    xdotool windowclose "$wid" || fail "$state: xdotool windowclose failed"
    destroyed=$(date +%s.%N)
    poll 300 eval '! kill -0 "$pid" 2>/dev/null' || fail "$state: the program runs on without its window"
    took=$(awk -v a="$destroyed" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
    wait "$pid"
    rc=$?
    trap 'rm -f "$errors"' EXIT
    [ "$rc" = 0 ] || fail "$state: exit code $rc after the window was destroyed"
    ! grep -i "error" "$errors" || fail "$state: X errors on stderr"
    echo "window destroyed $state: exit code 0 after ${took} s"
done

# Qt's own options, each with its value where it takes one, in one dash or
# two, pass the program's check of the command line and reach Qt, which
# takes them: the window opens and closes as without them.
qt_options=(
    "-platform xcb" "--platformpluginpath /nonexistent" "-platformtheme none" "-plugin none"
    "-qwindowgeometry 900x700" "-qwindowicon none.png" "-session none" "-reverse" "--testability"
    "-style Fusion" "--style=Fusion" "-stylesheet=none.qss" "-widgetcount" "-qmljsdebugger=port:0"
    "-display $DISPLAY" "-geometry 900x700" "-icon none.png" "-name coordgame" "-nograb" "-dograb"
)
for options in "${qt_options[@]}"; do
    read -r -a words <<<"$options"
    echo "with $options:"
    open_window "$program" "${words[@]}"
    close_expecting_exit_0 "$probe"
done
echo "Qt's options pass to Qt: ${#qt_options[@]} command lines"
