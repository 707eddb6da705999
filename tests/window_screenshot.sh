#!/bin/bash
# Screenshot check of the real window under Xvfb, from its pixels: each
# button's caption stays clear of the button's frame, with at least one
# column of plain button face between them on both sides; and the window
# carries the program's icon, black and white sites at every size.
#
# usage: window_screenshot.sh PROGRAM PROBE      (PROBE: the window_x11_probe binary)

set -u
source "$(dirname "$0")/window_lib.sh"

if [ "${1:-}" != --under-xvfb ]; then
    exec timeout 1200 xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash "$0" --under-xvfb "$@"
fi
program=$2
probe=$3

open_window "$program"
xdotool mousemove 1270 1010  # the pointer away from the buttons, so none is lit

# The buttons: 75 x 25 at x 917; Exit, with the shortest caption, gives the
# plain face and the frame's width.
left=917
reference=144
tops=(32 88 144)
names=(Start StopContinue Exit)
gaps() { "$probe" caption-gaps "$wid" "$left" "$reference" "$left" "$1" 75 25; }
# The window has been drawn once Exit shows a frame and a wide plain face
# beside its caption, and the buttons look alike twice in a row.
settled() {
    local exit_frame_left exit_clear_left
    read -r _ exit_frame_left _ _ exit_clear_left _ < <(gaps "$reference")
    ((${exit_frame_left:-0} >= 1 && ${exit_clear_left:-0} >= 10)) || return 1
    now=$(for top in "${tops[@]}"; do gaps "$top"; done)
    [ "$now" = "${before:-}" ]
    local same=$?
    before=$now
    return $same
}
poll 120 settled || fail "the buttons did not settle"

failures=0
for i in "${!tops[@]}"; do
    read -r _ frame_left frame_right _ clear_left clear_right < <(gaps "${tops[$i]}")
    line="${names[$i]}: frame $frame_left + $frame_right columns, clear $clear_left + $clear_right columns"
    if ((frame_left < 1 || frame_right < 1 || frame_left > 6 || frame_right > 6)); then
        echo "FAIL $line: no credible frame"
        failures=$((failures + 1))
    elif ((clear_left < 1 || clear_right < 1)); then
        echo "FAIL $line: the caption touches the frame"
        failures=$((failures + 1))
    else
        echo "ok   $line"
    fi
done
((failures == 0)) || fail "captions"

icons=$("$probe" icon "$wid") || fail "no window icon"
for size in 16 32 48; do
    read -r _ _ black _ white _ < <(grep "^${size}x${size} " <<<"$icons")
    ((${black:-0} > 0 && ${white:-0} > 0)) || fail "no ${size}x${size} black-and-white icon: $icons"
done
echo "icon: $(cut -d' ' -f1 <<<"$icons" | tr '\n' ' ')"
