# Helpers for the scripts that drive the window under Xvfb; sourced.

Caption='Coordination game with Glauber dynamics for T=0.5,  S=-0.5,  K=0.2'
CaptionPattern="^${Caption//./\\.}\$"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Polls a command for up to $1 seconds; returns its success.
poll() {
    local seconds=$1
    shift
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}

# Sets wid to the visible window with the program's caption.
find_window() {
    wid=$(xdotool search --onlyvisible --name "$CaptionPattern" 2>/dev/null | head -n 1)
    [ -n "$wid" ]
}

# Starts COMMAND on the display Xvfb gives (not Qt's offscreen platform),
# sets pid, has it killed should the script end first, and waits for its
# window, setting wid.
open_window() {
    unset QT_QPA_PLATFORM
    "$@" &
    pid=$!
    trap 'kill "$pid" 2>/dev/null' EXIT
    poll 120 find_window || fail "no window captioned '$Caption' from $1"
}

# Asks window $wid of process $pid to close, as a window manager's close box
# does (with PROBE, the window_x11_probe binary), and expects the process to
# end with exit code 0.
close_expecting_exit_0() {
    local probe=$1
    "$probe" close "$wid" || fail "could not send the close message"
    poll 300 eval '! kill -0 "$pid" 2>/dev/null' || fail "the program did not end after the close"
    wait "$pid"
    local rc=$?
    trap - EXIT
    [ "$rc" = 0 ] || fail "exit code $rc after the close"
}
