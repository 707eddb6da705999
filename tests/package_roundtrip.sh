#!/bin/bash
# The Debian package, round trip: builds it with CPack from the build tree,
# installs it with apt-get, runs the installed programs from their installed
# paths and removes the package again, also when a check fails.
#
# Checked: the package's dependencies were read from the binaries and it
# recommends fonts-wine; it holds both programs, the desktop entry, the
# metainfo, the icons and both man pages; the installed desktop entry and
# metainfo validate; both installed programs print the build tree's version;
# the installed headless runner prints the same first rows as the build
# tree's, byte for byte; the desktop entry's command opens the installed
# window under Xvfb with its caption.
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
package=coordgame

sudo=()
((EUID == 0)) || sudo=(sudo)

installed() { dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; }
# A package someone installed is theirs: this test does not replace it.
installed && fail "the $package package is installed already; remove it before this test"

work=$(mktemp -d)
chmod 755 "$work"  # apt reads the package as its own unprivileged user
cleanup() {
    if installed; then
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get remove --purge -y -qq \
            -o DPkg::Lock::Timeout=120 "$package" >/dev/null ||
            echo "could not remove the $package package" >&2
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP  # so that the package is removed on these too

cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack failed"; }
debs=("$work"/*.deb)
((${#debs[@]} == 1)) && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}
echo "built $(basename "$deb")"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
grep -q 'libqt6widgets6' <<<"$depends" || fail "dependencies not read from the binaries: $depends"
[ "$(dpkg-deb -f "$deb" Recommends)" = fonts-wine ] || fail "does not recommend fonts-wine"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in ./usr/bin/coordgame ./usr/bin/coordgame-headless \
            "./usr/share/applications/$app_id.desktop" "./usr/share/metainfo/$app_id.metainfo.xml" \
            "./usr/share/icons/hicolor/scalable/apps/$app_id.svg" \
            "./usr/share/icons/hicolor/16x16/apps/$app_id.png" \
            "./usr/share/icons/hicolor/256x256/apps/$app_id.png" \
            ./usr/share/man/man1/coordgame.1.gz ./usr/share/man/man1/coordgame-headless.1.gz; do
    grep -qxF "$file" <<<"$contents" || fail "the package lacks $file"
done

(cd "$work" && DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq \
    -o DPkg::Lock::Timeout=120 "./$(basename "$deb")") \
    >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; fail "apt-get install failed"; }
installed || fail "apt-get did not install the package"
echo "installed: $(dpkg-query -W -f='${Package} ${Version}' "$package")"

desktop-file-validate "/usr/share/applications/$app_id.desktop" ||
    fail "the installed desktop entry does not validate"
appstreamcli validate --no-net "/usr/share/metainfo/$app_id.metainfo.xml" ||
    fail "the installed metainfo does not validate"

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

command=$(sed -n 's/^Exec=//p' "/usr/share/applications/$app_id.desktop")
[ "$(command -v "${command%% *}")" = /usr/bin/coordgame ] ||
    fail "the desktop entry's command '$command' is not the installed program"
timeout 600 xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" --window "$command" "$probe" ||
    fail "the installed window"

cleanup
trap - EXIT
installed && fail "the package is still installed after removal"
echo "removed"
