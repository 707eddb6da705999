#!/bin/bash
# tools/plot.py: a runner's table drawn as coloured lines; the mean over the
# seeds and its standard error, and a heat map's cells, against numbers
# worked out by hand on small crafted tables (through --data, which writes
# what was drawn); --column; each picture format in the format its name
# asks for; a movie of the runner's frames checked by ffprobe; bad input
# refused with status 2, one line and no file left; --help into a pipe
# whose reader went away, or onto a full device; and without matplotlib
# (hidden in a mount namespace, as root) one line naming its Debian package.
#
# usage: plot_test.sh RUNNER PLOT_SCRIPT
set -u
runner=$(realpath "$1")
plot=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
python=/usr/bin/python3

"$runner" --sweeps 40 --every 2 --seed 1-2 --K 0.2,0.4 >table.csv 2>/dev/null || fail "runner"
$python "$plot" table.csv || fail "plot.py on a good table"
[ -f table.png ] || fail "no table.png"
# Two groups of two seeds: at least four line colours besides the black,
# white and greys of axes and text.
$python - table.png <<'PY' || fail "the picture does not show four coloured lines"
import sys
import matplotlib.image
pixels = matplotlib.image.imread(sys.argv[1])[:, :, :3].reshape(-1, 3)
colours = {tuple(p) for p in (pixels * 255).round().astype(int) if max(p) - min(p) > 0.3}
print(f"{len(colours)} coloured shades")
sys.exit(0 if len(colours) >= 4 else 1)
PY

# Both engines in one table: their runs are drawn apart, each named by its
# engine; a table from before the engine column reads as the exact
# engine's (the crafted tables below have none).
"$runner" --sweeps 40 --every 2 --seed 1-2 --engine exact,rejection-free >engines.csv 2>/dev/null ||
    fail "runner, both engines"
$python "$plot" engines.csv engines.png --data engines-data.csv || fail "plot.py on both engines"
$python - engines-data.csv <<'PY' || fail "the engines are not drawn apart"
import sys
import pandas as pd
engines = sorted(set(pd.read_csv(sys.argv[1])["engine"]))
print("engines drawn:", engines)
sys.exit(engines != ["exact", "rejection-free"])
PY

# Each picture in the format its name asks for, told by its first bytes.
formats=(
    "picture.png|\x89PNG\r\n"
    "picture.jpg|\xff\xd8\xff"
    "picture.JPEG|\xff\xd8\xff"
    "picture.svg|<?xml"
    "picture.pdf|%PDF-"
)
for case in "${formats[@]}"; do
    name=${case%%|*}
    $python "$plot" table.csv "$name" || fail "plot.py into $name"
    $python - "$name" "${case#*|}" <<'PY' || fail "$name is not in the format its name asks for"
import sys
start = sys.argv[2].encode().decode("unicode_escape").encode("latin-1")
head = open(sys.argv[1], "rb").read(len(start))
print(f"{sys.argv[1]}: begins {head!r}")
sys.exit(head != start)
PY
done
grep -q "<svg" picture.svg || fail "picture.svg holds no <svg> element"

# --help into a pipe whose reader has gone: ended by SIGPIPE (status 141
# from the shell) with nothing on standard error, as a GNU tool is; onto a
# full device: one line and status 1.
(sleep 1; exec $python "$plot" --help 2>help.err) | true
status=${PIPESTATUS[0]}
[ "$status" = 141 ] && [ ! -s help.err ] || fail "--help into a closed pipe: status $status, $(cat help.err)"
$python "$plot" --help >/dev/full 2>help.err
status=$?
[ "$status" = 1 ] && [ "$(wc -l <help.err)" = 1 ] &&
    grep -q "cannot write the help to standard output: No space left on device" help.err ||
    fail "--help onto a full device: status $status, $(cat help.err)"

# Runs of one group on a 10 x 10 lattice: seed 3 ends after sweep 1, so
# sweep 2 is left out. The fractions of 1s are 0.2 0.3 0.4 at sweep 0 (mean
# 0.3, standard deviation 0.1) and 0.4 0.5 0.9 at sweep 1 (mean 0.6,
# deviation sqrt(0.07)); the interfaces, of 200 pairs, 100 120 140 and
# 20 40 60. A second group on 20 x 20, one seed: 100 of 400 sites, no band.
cat >runs.csv <<'CSV'
seed,L,init,K,T,S,sweep,ones,visible_ones,interfaces,mean_payoff,fnv1a
1,10,random,0.2,0.5,-0.5,0,20,20,100,1.5,0
1,10,random,0.2,0.5,-0.5,1,40,40,20,1.25,0
1,10,random,0.2,0.5,-0.5,2,60,60,10,1,0
2,10,random,0.2,0.5,-0.5,0,30,30,120,2,0
2,10,random,0.2,0.5,-0.5,1,50,50,40,1.5,0
2,10,random,0.2,0.5,-0.5,2,70,70,10,1,0
3,10,random,0.2,0.5,-0.5,0,40,40,140,0.25,0
3,10,random,0.2,0.5,-0.5,1,90,90,60,3,0
1,20,random,0.2,0.5,-0.5,0,100,100,400,0,0
1,20,random,0.2,0.5,-0.5,1,200,100,200,0,0
CSV
$python "$plot" runs.csv runs.png --data drawn.csv || fail "plot.py on the crafted runs"
$python "$plot" runs.csv payoff.png --column mean_payoff --data payoff.csv || fail "--column mean_payoff"
$python - drawn.csv payoff.csv <<'PY' || fail "the means and standard errors drawn"
import csv, math, sys
def rows(path):
    return {(r["L"], r["quantity"], r["sweep"]): r for r in csv.DictReader(open(path))}
se = lambda *v: math.sqrt(sum((x - sum(v) / len(v)) ** 2 for x in v) / (len(v) - 1) / len(v))
expected = {  # (L, quantity, sweep): (seeds, mean, standard error)
    ("10", "ones_fraction", "0"): (3, 0.3, se(0.2, 0.3, 0.4)),
    ("10", "ones_fraction", "1"): (3, 0.6, math.sqrt(0.07 / 3)),
    ("10", "interface_density", "0"): (3, 0.6, se(0.5, 0.6, 0.7)),
    ("10", "interface_density", "1"): (3, 0.2, se(0.1, 0.2, 0.3)),
    ("20", "ones_fraction", "0"): (1, 0.25, None),
    ("20", "ones_fraction", "1"): (1, 0.5, None),
    ("20", "interface_density", "0"): (1, 0.5, None),
    ("20", "interface_density", "1"): (1, 0.25, None),
}
payoff = {  # --column mean_payoff: the column as it is
    ("10", "mean_payoff", "0"): (3, 1.25, se(1.5, 2, 0.25)),
    ("10", "mean_payoff", "1"): (3, 1.9166666666666667, se(1.25, 1.5, 3)),
    ("20", "mean_payoff", "0"): (1, 0.0, None),
    ("20", "mean_payoff", "1"): (1, 0.0, None),
}
bad = 0
for path, want in ((sys.argv[1], expected), (sys.argv[2], payoff)):
    got = rows(path)
    if set(got) != set(want):
        print(f"{path}: rows {sorted(got)} instead of {sorted(want)}")
        bad += 1
        continue
    for key, (seeds, mean, stderr) in want.items():
        row = got[key]
        ok = int(row["seeds"]) == seeds and math.isclose(float(row["mean"]), mean, rel_tol=1e-12)
        ok &= row["stderr"] == "" if stderr is None else math.isclose(float(row["stderr"]), stderr, rel_tol=1e-12)
        if not ok:
            print(f"{path} {key}: {row} instead of {seeds} seeds, {mean} +- {stderr}")
            bad += 1
print(f"means and standard errors: {len(expected) + len(payoff)} checked, {bad} wrong")
sys.exit(bad != 0)
PY

# A 2 x 2 grid of T and S, two seeds each, on 10 x 10 (ones at the last
# sweep) and one run of another K that only a panel of its own may hold.
# Cells: (0,0) 0.1 0.3; (1,0) 0.5 0.7; (0,1) 0.2 0.2; (1,1) 0.9 1.0.
{
    echo "seed,L,init,K,T,S,sweep,ones,visible_ones,interfaces,mean_payoff,fnv1a"
    for cell in "0 0 10 30" "1 0 50 70" "0 1 20 20" "1 1 90 100"; do
        read -r t s first second <<<"$cell"
        echo "1,10,random,0.2,$t,$s,0,50,0,0,0,0"
        echo "1,10,random,0.2,$t,$s,4,$first,0,0,0,0"
        echo "2,10,random,0.2,$t,$s,0,50,0,0,0,0"
        echo "2,10,random,0.2,$t,$s,4,$second,0,0,0,0"
    done
    echo "1,10,random,0.3,0,0,0,50,0,0,0,0"
    echo "1,10,random,0.3,0,0,4,0,0,0,0,0"
} >grid.csv
$python "$plot" grid.csv map.png --map T,S --data map.csv || fail "--map T,S"
$python "$plot" grid.csv map0.png --map T,S --sweep 0 --column ones --data map0.csv || fail "--map at sweep 0"
$python - map.csv map0.csv <<'PY' || fail "the heat map's cells"
import csv, math, sys
se = lambda a, b: abs(a - b) / 2  # two values: deviation |a-b|/sqrt(2), over sqrt(2)
want = {("0.2", "0", "0"): (2, 0.2, se(0.1, 0.3)), ("0.2", "1", "0"): (2, 0.6, se(0.5, 0.7)),
        ("0.2", "0", "1"): (2, 0.2, 0.0), ("0.2", "1", "1"): (2, 0.95, se(0.9, 1.0)),
        ("0.3", "0", "0"): (1, 0.0, None)}
want0 = {key: (seeds, 50.0, None if seeds == 1 else 0.0) for key, (seeds, _, _) in want.items()}
bad = 0
for path, expected in ((sys.argv[1], want), (sys.argv[2], want0)):
    got = {(r["K"], r["T"], r["S"]): r for r in csv.DictReader(open(path))}
    if set(got) != set(expected):
        print(f"{path}: cells {sorted(got)} instead of {sorted(expected)}")
        bad += 1
        continue
    for key, (seeds, mean, stderr) in expected.items():
        row = got[key]
        ok = int(row["seeds"]) == seeds and math.isclose(float(row["mean"]), mean, rel_tol=1e-12, abs_tol=1e-15)
        ok &= row["stderr"] == "" if stderr is None else math.isclose(float(row["stderr"]), stderr, rel_tol=1e-12, abs_tol=1e-15)
        if not ok:
            print(f"{path} {key}: {row} instead of {seeds} seeds, {mean} +- {stderr}")
            bad += 1
print(f"heat map cells: {len(want) + len(want0)} checked, {bad} wrong")
sys.exit(bad != 0)
PY

# The movie: a 13 x 13 lattice scaled by 39 to 507 pixels, padded to even
# sizes; one frame of video for each of the four snapshots, each with its
# sweep written below the lattice. The output's name begins with '-'.
"$runner" --sweeps 6 --L 13 --frames frames --frame-every 2 >/dev/null 2>&1 || fail "runner with --frames"
$python "$plot" --movie frames -run.mp4 || fail "--movie"
probe=$(ffprobe -v error -count_frames -select_streams v:0 \
    -show_entries stream=codec_name,width,height,nb_read_frames -of csv=p=0 ./-run.mp4)
IFS=, read -r codec width height count <<<"$probe"
[ "$codec" = h264 ] && [ "$count" = 4 ] || fail "the movie: $probe (h264 and 4 frames expected)"
[ "$width" = 508 ] && ((height % 2 == 0 && height > 507)) || fail "the movie's size: $probe"
mkdir decoded
ffmpeg -v error -i ./-run.mp4 decoded/%d.png || fail "the movie does not decode"
$python - decoded <<'PY' || fail "each frame's sweep below the lattice"
import sys
from PIL import Image
frames = [Image.open(f"{sys.argv[1]}/{i}.png").convert("L") for i in range(1, 5)]
strips = [frame.crop((0, 510, 508, frame.height)) for frame in frames]
lit = [sum(1 for p in s.getdata() if p > 200) for s in strips]
different = len({s.tobytes() for s in strips})
print(f"captions: {lit} bright pixels, {different} different")
sys.exit(0 if min(lit) > 20 and different == 4 else 1)
PY
"$runner" --sweeps 2 --L 8 --seed 1-2 --frames scan >/dev/null 2>&1 || fail "runner with --frames on a scan"
mkdir empty

# Refusals: arguments, then words of the one line on standard error. None
# may leave out, out.png, out.csv, out.mp4 (or any out.*) or a temporary
# file.
printf '' >empty.csv
head -n 1 runs.csv >header.csv
printf 'sweep,ones\n0,5\n' >other.csv
sed 's/^1,10,random/one,10,random/' runs.csv >text.csv
cases=(
    "runs.csv out.png --column nope|no column nope in runs.csv"
    "runs.csv out.png --column init --data out.csv|column init holds text"
    "runs.csv out.png --column largest_cluster_fraction|needs the column largest_cluster"
    "grid.csv out.png --map nope,S|no column nope in grid.csv"
    "grid.csv out.png --map sweep,S|sweep is not a parameter of the runs"
    "grid.csv out.png --map T,L --data out.csv|L does not vary in grid.csv"
    "grid.csv out.png --map seed,S|seed cannot be an axis"
    "grid.csv out.png --map T|two different columns X,Y expected"
    "grid.csv out.png --map T,S --sweep 7|no row at sweep 7 in grid.csv"
    "runs.csv out.png --map L,K|K does not vary"
    "runs.csv out.png --map seed,L|seed cannot be an axis"
    "grid.csv out.png --sweep 4|--sweep goes with --map"
    "empty.csv out.png|cannot read empty.csv"
    "header.csv out.png|header.csv has no rows"
    "other.csv out.png|lacks the columns seed, L, init, K, T, S, interfaces"
    "text.csv out.png|column seed holds text"
    "missing.csv out.png|cannot read missing.csv"
    "--movie empty out.mp4|empty holds no frames"
    "--movie scan out.mp4|scan holds no frames but a folder for each job"
    "--movie frames out.mp4 --fps 0|--fps 0"
    "runs.csv out.png --bogus|unknown option --bogus"
    "runs.csv out.gif|out.gif: a picture's name ends in .png, .jpg, .jpeg, .svg or .pdf"
    "runs.csv out|out: a picture's name ends in"
    "runs.csv out.png.txt --data out.csv|out.png.txt: a picture's name ends in"
)
# A run that stops before the sweep asked for: seed 3 of runs.csv ends at 1.
sed "s/^1,10,random,0.2,0.5,-0.5/1,10,random,0.2,0.25,-0.25/" runs.csv >stops.csv
cases+=("stops.csv out.png --map T,S --sweep 2|the run L=10 init=random engine=exact rule=glauber K=0.2 T=0.5 S=-0.5 seed=3 has no row at sweep 2 (its last is 1)")
bad=0
for case in "${cases[@]}"; do
    args=${case%%|*}
    words=${case#*|}
    # shellcheck disable=SC2086
    $python "$plot" $args 2>err
    status=$?
    lines=$(wc -l <err)
    left=$(ls -A | grep -E '^(out(\..*)?|\..*\.partial)$')
    if [ "$status" != 2 ] || [ "$lines" != 1 ] || ! grep -qF -- "$words" err || [ -n "$left" ]; then
        echo "refusal '$args': status $status, $lines lines: $(cat err); left: $left" >&2
        bad=$((bad + 1))
    fi
done
((bad == 0)) || fail "$bad of ${#cases[@]} refusals wrong"
# A second file that cannot be written: status 1, and the picture drawn
# first is not left either.
$python "$plot" runs.csv out.png --data nowhere/out.csv 2>err
status=$?
[ "$status" = 1 ] && grep -q "cannot write nowhere/out.csv" err || fail "--data into no folder: $status $(cat err)"
[ ! -e out.png ] || fail "out.png left when --data could not be written"
[ -z "$(ls -A | grep -E '\.partial$')" ] || fail "temporary files left behind"
# Without matplotlib: its folder hidden under an empty tmpfs in a mount
# namespace of this command's own.
sudo=()
((EUID == 0)) || sudo=(sudo)
matplotlib=$($python -c 'import matplotlib, os; print(os.path.dirname(matplotlib.__file__))')
"${sudo[@]}" unshare --mount --propagation private bash -c 'mount -t tmpfs none "$1" && shift && exec "$@"' _ \
    "$matplotlib" $python "$plot" runs.csv out.png 2>err
status=$?
[ "$status" = 1 ] && [ "$(wc -l <err)" = 1 ] &&
    grep -qx "plot.py: this needs matplotlib, from Debian's package python3-matplotlib" err && [ ! -e out.png ] ||
    fail "without matplotlib: status $status, $(cat err)"
echo "plot.py: lines drawn, means and errors and heat map as worked out by hand, --column, ${#formats[@]} picture formats, --help into a closed pipe and a full device, a movie of 4 frames, ${#cases[@]} refusals, matplotlib missing named"
