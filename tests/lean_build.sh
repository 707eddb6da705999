#!/bin/bash
# The two programs configure and build with only what tools/start.sh
# installs: in a mount namespace of its own, this test hides the files of
# every package that only tools/test.sh adds (GoogleTest, help2man, the
# packaging tools, ...; those the programs' packages pull in stay), then
# configures the sources with -DBUILD_TESTING=OFF into a fresh folder and
# builds coordgame, coordgame-headless and the Python package. As a check of the hiding,
# configuring with the tests must fail there.
#
# usage: lean_build.sh SOURCE_DIR      (run as root: it mounts)

set -u
source_dir=$(realpath "$1")
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

if [ "${2:-}" != --inside ]; then
    read -r -a programs < <(bash -c 'source "$1/tools/setup.sh" && echo "${ProgramPackages[@]}"' _ "$source_dir")
    read -r -a tests < <(bash -c 'source "$1/tools/setup.sh" && echo "${TestPackages[@]}"' _ "$source_dir")
    ((${#programs[@]} && ${#tests[@]})) || fail "no package lists from tools/setup.sh"
    # What the programs' packages need stays.
    needed=" $(apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts \
        --no-breaks --no-replaces --no-enhances "${programs[@]}" 2>/dev/null |
        grep -v '^ ' | sed 's/:.*//' | sort -u | tr '\n' ' ') "
    hidden=()
    for package in "${tests[@]}"; do
        [[ $needed == *" $package "* ]] || hidden+=("$package")
    done
    echo "hidden: ${hidden[*]}"
    echo "kept, needed by the programs: $(for p in "${tests[@]}"; do [[ $needed == *" $p "* ]] && echo -n "$p "; done)"
    work=$(mktemp -d /tmp/coordgame-lean.XXXXXX)
    trap 'rm -rf "$work"' EXIT
    # The files that could be found by a build: programs, headers, CMake
    # packages, libraries and sources.
    # A link counts when what it leads to is hidden too.
    # Every installed instance of each, whatever its architecture.
    dpkg -L $(dpkg-query -W -f='${binary:Package} ${db:Status-Abbrev}\n' "${hidden[@]}" 2>/dev/null |
        awk '$2 == "ii" { print $1 }') | sort -u >"$work/all-files"
    grep -E '^/usr/(s?bin/|include/|src/|lib/[^/]+/cmake/|share/cmake|lib/[^/]+/lib[^/]*\.(a|so))' "$work/all-files" |
        while read -r path; do
            if [ -L "$path" ]; then
                target=$(realpath -m "$path")
                [ -f "$target" ] && grep -qxF "$target" "$work/all-files" && echo "$path"
            elif [ -f "$path" ]; then
                echo "$path"
            fi
        done >"$work/hidden-files"
    [ -s "$work/hidden-files" ] || fail "nothing to hide"
    exec timeout 3000 unshare --mount --propagation private bash "$0" "$source_dir" --inside "$work"
fi

work=$3
# A folder whose every entry is hidden goes under an empty tmpfs; any other
# hidden file under /dev/null, which is neither executable nor a CMake
# package, and reads as empty.
mounted=0
while read -r dir; do
    all=1
    for entry in "$dir"/* "$dir"/.[!.]*; do
        [ -e "$entry" ] || continue
        grep -qxF "$entry" "$work/hidden-files" || { all=0; break; }
    done
    if ((all)); then
        mount -t tmpfs none "$dir" || fail "cannot hide $dir"
        mounted=$((mounted + 1))
    else
        grep "^${dir//./\\.}/[^/]*\$" "$work/hidden-files" | while read -r file; do
            mount --bind /dev/null "$file" || exit 1
        done || fail "cannot hide the files in $dir"
    fi
done < <(sed 's|/[^/]*$||' "$work/hidden-files" | sort -u)
echo "hid $(wc -l <"$work/hidden-files") files ($mounted whole folders)"
for tool in help2man lintian dpkg-shlibdeps desktop-file-validate xvfb-run; do
    ! command -v "$tool" >/dev/null || [ ! -x "$(command -v "$tool")" ] || fail "$tool is still there"
done
# The window's build stops at help2man, the one without Qt at GoogleTest.
for qt in ON OFF; do
    cmake -S "$source_dir" -B "$work/with-tests-$qt" -DBUILD_TESTING=ON -DCOORDGAME_WITH_QT=$qt \
        >"$work/with-tests.log" 2>&1 &&
        fail "configuring with the tests did not fail: the hiding hides too little"
    echo "with the tests, Qt $qt: configure fails, as it must: $(grep -m 1 -E 'GTest|HELP2MAN' "$work/with-tests.log")"
done

cmake -S "$source_dir" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    >"$work/configure.log" 2>&1 || { tail -n 30 "$work/configure.log"; fail "configure with -DBUILD_TESTING=OFF"; }
cmake --build "$work/build" -j2 --target coordgame coordgame-headless coordgame_python >"$work/build.log" 2>&1 ||
    { tail -n 30 "$work/build.log"; fail "building the two programs and the Python package"; }
"$work/build/headless/coordgame-headless" --version || fail "the runner built does not run"
"$work/build/ui/coordgame" --version || fail "the window built does not run"
PYTHONPATH="$work/build/python" /usr/bin/python3 -c 'import coordgame; print("coordgame", coordgame.__version__)' ||
    fail "the Python package built does not import"
echo "configured with -DBUILD_TESTING=OFF and built both programs and the Python package"
