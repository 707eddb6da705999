#!/bin/bash
# tools/plot.py turns a runner's table into one PNG with a coloured line per
# run, and refuses a table that is not one, leaving no picture.
#
# usage: plot_test.sh RUNNER PLOT_SCRIPT
set -u
runner=$1
plot=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

"$runner" --sweeps 40 --every 2 --seed 1-2 --K 0.2,0.4 >"$work/table.csv" 2>/dev/null || fail "runner"
/usr/bin/python3 "$plot" "$work/table.csv" || fail "plot.py on a good table"
[ -f "$work/table.png" ] || fail "no table.png"
# Four runs: at least four line colours besides the black, white and greys
# of axes and text.
/usr/bin/python3 - "$work/table.png" <<'PY' || fail "the picture does not show four coloured lines"
import sys
import matplotlib.image
pixels = matplotlib.image.imread(sys.argv[1])[:, :, :3].reshape(-1, 3)
colours = {tuple(p) for p in (pixels * 255).round().astype(int) if max(p) - min(p) > 0.3}
print(f"{len(colours)} coloured shades")
sys.exit(0 if len(colours) >= 4 else 1)
PY

printf 'sweep,ones\n0,5\n' >"$work/other.csv"
/usr/bin/python3 "$plot" "$work/other.csv" "$work/other.png" 2>"$work/err"
status=$?
[ "$status" = 2 ] || fail "a table without the runner's columns: exit $status"
grep -q "lacks the columns seed, K, T, S, interfaces" "$work/err" || fail "message: $(cat "$work/err")"
[ ! -e "$work/other.png" ] || fail "a picture was left for a bad table"
echo "plot.py: good table drawn, bad table refused"
