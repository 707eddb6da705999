#!/bin/bash
# The Debian packages, round trip: builds them with CPack from the build
# tree (coordgame, and python3-coordgame with the Python package), checks
# them with lintian, installs them with apt-get, runs the installed commands
# from their installed paths and the installed Python package with the
# system's python3, and removes the packages again, also when a check fails.
#
# Checked: lintian finds no error or warning, and none of its hardening
# notes (fortified functions, relocations bound at start-up, PIE); the
# package's dependencies were read from the binaries and it recommends the
# fonts, Python's plotting, ffmpeg, GNU parallel and Slurm's client; its
# description keeps its punctuation; it holds both programs, the plot tool
# and the scan scripts as commands, the desktop entry, the metainfo, the
# icons, the copyright and changelog, and a man page for every command,
# each with examples and none naming the build machine's processor count;
# the installed desktop entry and metainfo validate; both installed programs
# print the build tree's version; every installed command answers --help;
# the installed headless runner prints the same first rows as the build
# tree's, byte for byte, and so do the installed parallel scan and merge of
# its shards; the installed plot tool draws the table, with the program's
# package's own copy of coordgame.plot before the Python package is
# installed, and with it after; the desktop entry's
# command opens the installed window under Xvfb with its caption. The
# Python package needs no pandas of the window's package, is lintian-clean
# too, depends on python3, numpy and pandas, and its rows, run by the
# system's python3 from where it is installed, are the installed runner's.
#
# usage: package_roundtrip.sh BUILD_DIR BUILT_WINDOW BUILT_HEADLESS PROBE APP_ID

set -u
source "$(dirname "$0")/window_lib.sh"

if [ "${1:-}" = --window ]; then
    # Under Xvfb: the desktop entry's command, then a close as a window
    # manager's close box sends it.
    command=$2
    probe=$3
    open_window $command  # split into words as the desktop entry's Exec is
    exe=$(readlink "/proc/$pid/exe")
    echo "window $wid of $exe: $(xdotool getwindowname "$wid")"
    [ "$exe" = /usr/bin/coordgame ] || fail "the window is not the installed program: $exe"
    close_expecting_exit_0 "$probe"
    exit 0
fi

build=$1
built_window=$2
built_headless=$3
probe=$4
app_id=$5
readonly package=coordgame
readonly python_package=python3-coordgame

sudo=()
((EUID == 0)) || sudo=(sudo)

installed() { dpkg-query -W -f='${Status}' "${1:-$package}" 2>/dev/null | grep -q 'install ok installed'; }
# A package someone installed is theirs: this test does not replace it.
for p in "$package" "$python_package"; do
    installed "$p" && fail "the $p package is installed already; remove it before this test"
done

work=$(mktemp -d)
chmod 755 "$work"  # apt reads the package as its own unprivileged user
cleanup() {
    for p in "$python_package" "$package"; do
        if installed "$p"; then
            DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get remove --purge -y -qq \
                -o DPkg::Lock::Timeout=120 "$p" >/dev/null ||
                echo "could not remove the $p package" >&2
        fi
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP  # so that the package is removed on these too

cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack failed"; }
debs=("$work"/*.deb)
version=$("$built_headless" --version | sed -n '1s/.* //p')_$(dpkg --print-architecture)
deb=$work/${package}_$version.deb
python_deb=$work/${python_package}_$version.deb
[ -f "$deb" ] && [ -f "$python_deb" ] && ((${#debs[@]} == 2)) ||
    fail "cpack did not make the two packages: ${debs[*]}"
echo "built $(basename "$deb") and $(basename "$python_deb")"

# lintian: errors (E), warnings (W), and the notes on hardening, which it
# gives as information (I).
for d in "$deb" "$python_deb"; do
    lintian --info --tag-display-limit 0 "$d" >"$work/lintian.log" 2>&1
    findings=$(grep -E '^(E|W): |^I: [^ ]+ [^ ]+: hardening-' "$work/lintian.log")
    [ -z "$findings" ] || fail "lintian: $findings"
    echo "lintian, $(basename "$d"): no error, warning or hardening note" \
        "($(grep -c '^[A-Z]: ' "$work/lintian.log") other notes)"
done
python_depends=$(dpkg-deb -f "$python_deb" Depends)
for needed in python3 python3-numpy python3-pandas; do
    grep -qE "(^|, )$needed( |,|$)" <<<"$python_depends" || fail "$python_package does not depend on $needed"
done
grep -q pandas <<<"$(dpkg-deb -f "$deb" Depends)" && fail "the window's package depends on pandas"
echo "$python_package Depends: $python_depends"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
grep -q 'libqt6widgets6' <<<"$depends" || fail "dependencies not read from the binaries: $depends"
recommends=$(dpkg-deb -f "$deb" Recommends)
for recommended in fonts-wine python3 python3-matplotlib python3-pandas python3-numpy python3-pil ffmpeg \
                   parallel slurm-client; do
    grep -qE "(^|, )$recommended(,|$)" <<<"$recommends" || fail "does not recommend $recommended: $recommends"
done
echo "Recommends: $recommends"
dpkg-deb -f "$deb" Description | grep -q 'white; coordgame-headless' ||
    fail "the description lost its ';': $(dpkg-deb -f "$deb" Description)"

commands=(coordgame coordgame-headless coordgame-plot coordgame-parallel-scan coordgame-slurm-scan
          coordgame-merge-shards)
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in "${commands[@]/#/./usr/bin/}" "${commands[@]/%/.1.gz}" \
            ./usr/share/doc/coordgame/copyright ./usr/share/doc/coordgame/changelog.gz \
            "./usr/share/applications/$app_id.desktop" "./usr/share/metainfo/$app_id.metainfo.xml" \
            "./usr/share/icons/hicolor/scalable/apps/$app_id.svg" \
            "./usr/share/icons/hicolor/16x16/apps/$app_id.png" \
            "./usr/share/icons/hicolor/256x256/apps/$app_id.png" \
            ./usr/share/coordgame/python/coordgame/__init__.py ./usr/share/coordgame/python/coordgame/plot.py; do
    [[ $file == *.1.gz ]] && file=./usr/share/man/man1/$file
    grep -qxF "$file" <<<"$contents" || fail "the package lacks $file"
done

python_contents=$(dpkg-deb -c "$python_deb" | awk '{print $6}')
for file in '__init__\.py' '_coordgame\.cpython-.*\.so' '_show\.py' '_simulation\.py' 'plot\.py'; do
    grep -qx "\./usr/lib/python3/dist-packages/coordgame/$file" <<<"$python_contents" ||
        fail "$python_package lacks coordgame/$file"
done

# The program's package first, alone: its plot tool draws with its own copy
# of coordgame.plot.
install_packages() {
    (cd "$work" && DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq \
        -o DPkg::Lock::Timeout=120 "$@") >"$work/apt.log" 2>&1 ||
        { cat "$work/apt.log"; fail "apt-get install $* failed"; }
}
install_packages "./$(basename "$deb")"
"$built_headless" --sweeps 3 --seed 1-2 --L 16 >"$work/small.csv" 2>/dev/null || fail "the build tree's runner failed"
(cd "$work" && env -u PYTHONPATH /usr/bin/coordgame-plot small.csv alone.png) && [ -s "$work/alone.png" ] ||
    fail "the installed coordgame-plot drew nothing without $python_package"
echo "the installed coordgame-plot draws without $python_package"
install_packages "./$(basename "$python_deb")"
for p in "$package" "$python_package"; do
    installed "$p" || fail "apt-get did not install $p"
    echo "installed: $(dpkg-query -W -f='${Package} ${Version}' "$p")"
done

desktop-file-validate "/usr/share/applications/$app_id.desktop" ||
    fail "the installed desktop entry does not validate"
appstreamcli validate --no-net "/usr/share/metainfo/$app_id.metainfo.xml" ||
    fail "the installed metainfo does not validate"

for command in "${commands[@]}"; do
    page=$(MANWIDTH=80 man -l -P cat "/usr/share/man/man1/$command.1.gz" 2>"$work/man.err") &&
        [ ! -s "$work/man.err" ] || fail "the man page of $command: $(cat "$work/man.err")"
    grep -q '^EXAMPLES' <<<"$page" || fail "the man page of $command has no EXAMPLES"
    ! grep -E 'here [0-9]+\)' <<<"$page" || fail "the man page of $command names this machine's processors"
    "/usr/bin/$command" --help >"$work/help" || fail "$command --help failed"
    grep -q "^Usage: $command " "$work/help" || fail "$command --help: $(head -n 1 "$work/help")"
done
echo "man pages with EXAMPLES and --help: ${commands[*]}"

for pair in "/usr/bin/coordgame $built_window" "/usr/bin/coordgame-headless $built_headless"; do
    read -r installed_program built_program <<<"$pair"
    got=$("$installed_program" --version) || fail "$installed_program --version failed"
    want=$("$built_program" --version)
    [ "$got" = "$want" ] || fail "$installed_program --version says '$got', the build tree '$want'"
    echo "$got"
done

/usr/bin/coordgame-headless --sweeps 3 >"$work/installed.csv" || fail "the installed runner failed"
"$built_headless" --sweeps 3 >"$work/built.csv" || fail "the build tree's runner failed"
cmp "$work/installed.csv" "$work/built.csv" || fail "the installed runner's rows differ from the build tree's"
[ -s "$work/installed.csv" ] || fail "the runner printed nothing"
echo "headless rows equal the build tree's ($(wc -l <"$work/installed.csv") lines)"

# The installed Python package, from anywhere, with the system's python3.
(cd "$work" && env -u PYTHONPATH /usr/bin/python3 -c '
import coordgame, coordgame.plot, sys
assert coordgame.__file__.startswith("/usr/lib/python3/dist-packages/"), coordgame.__file__
assert coordgame.plot.__file__.startswith("/usr/lib/python3/dist-packages/"), coordgame.plot.__file__
sys.stdout.write(coordgame.Simulation().run(3).to_csv(index=False))' >"$work/python.csv") ||
    fail "the installed Python package failed"
cmp "$work/installed.csv" "$work/python.csv" || fail "the installed Python package's rows differ from the runner's"
echo "the installed Python package gives the runner's rows"

# The installed scan commands, with the installed runner from the PATH.
scan=(--sweeps 3 --seed 1-3)
"$built_headless" "${scan[@]}" >"$work/scan.csv" 2>/dev/null || fail "the build tree's scan failed"
(cd "$work" && PATH=/usr/bin:/bin coordgame-parallel-scan 2 parallel.csv -- "${scan[@]}" 2>/dev/null) ||
    fail "the installed coordgame-parallel-scan failed"
cmp "$work/scan.csv" "$work/parallel.csv" || fail "the installed parallel scan gave other bytes"
for i in 0 1; do
    /usr/bin/coordgame-headless "${scan[@]}" --shard "$i/2" --output "$work/shard-$i.csv" 2>/dev/null ||
        fail "shard $i"
done
/usr/bin/coordgame-merge-shards "$work/merged.csv" "$work/shard-0.csv" "$work/shard-1.csv" ||
    fail "the installed coordgame-merge-shards failed"
cmp "$work/scan.csv" "$work/merged.csv" || fail "the installed merge gave other bytes"
/usr/bin/coordgame-plot "$work/scan.csv" "$work/scan.png" && [ -s "$work/scan.png" ] ||
    fail "the installed coordgame-plot drew nothing"
echo "installed scan, merge and plot: the build tree's bytes, a picture"

command=$(sed -n 's/^Exec=//p' "/usr/share/applications/$app_id.desktop")
[ "$(command -v "${command%% *}")" = /usr/bin/coordgame ] ||
    fail "the desktop entry's command '$command' is not the installed program"
timeout 600 xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash "$0" --window "$command" "$probe" ||
    fail "the installed window"

cleanup
trap - EXIT
installed && fail "the package is still installed after removal"
echo "removed"
