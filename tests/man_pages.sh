#!/bin/bash
# The man pages as built: made again from the same commands on what looks
# like another machine (another sweep path, one processor), each is the same
# bytes, so no page carries a line of the machine that built it. Read with
# man at 80 columns: no word is hyphenated at a line's end; the runner's
# --init starts are a list, one a line; its table header is one line, the
# bytes the runner writes; no negative number is set as an option; the
# window's page says what Exit and closing the window do.
#
# usage: man_pages.sh PACKAGING_BUILD_DIR PACKAGING_SOURCE_DIR HELP2MAN RUNNER
set -u
built=$(realpath "$1")
source=$(realpath "$2")
help2man=$3
runner=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
render() { MANWIDTH=80 LC_ALL=C.UTF-8 man -l -P cat "$1"; }

[ -s "$built/man-pages.tsv" ] || fail "no list of the pages in $built"
count=0
while IFS=$'\t' read -r page program name summary version; do
    [ -f "$page" ] || fail "$page is not built"
    # The page made again on "another machine"; the month in .TH aside,
    # the bytes must be those built.
    COORDGAME_SIMD=portable taskset -c 0 bash "$source/man-page.sh" "$help2man" "$work/$name.1.gz" "$program" \
        "$name" "$summary" "$version" >/dev/null 2>"$work/err" || fail "$name: the page cannot be made again: $(cat "$work/err")"
    zcat "$page" | grep -v '^\.TH ' >"$work/built"
    zcat "$work/$name.1.gz" | grep -v '^\.TH ' >"$work/again"
    diff "$work/built" "$work/again" >"$work/diff" ||
        fail "$name: the page differs on another machine: $(head -n 20 "$work/diff")"
    render "$page" >"$work/$name.txt" 2>"$work/err" && [ ! -s "$work/err" ] || fail "$name: man says $(cat "$work/err")"
    ! grep -n '‐$' "$work/$name.txt" || fail "$name: a word is hyphenated at a line's end"
    ! zcat "$page" | grep -n '\\fB\\-[0-9]' || fail "$name: a negative number is set as an option"
    count=$((count + 1))
done <"$built/man-pages.tsv"
((count == 6)) || fail "$count pages listed, not 6"
echo "$count pages: the same bytes on another machine, no hyphenation, no negative number as an option"

text=$work/coordgame-headless.txt
starts=(
    "random      strategy r mod 2 of each site's draw r"
    "density:P   1 where r * 2^-31 < P, 0 <= P <= 1"
    "droplet:R   1 within radius R of (L/2, L/2)"
    "stripe:W    1 where x < W"
    "FILE.png    an L x L picture as --image writes it"
)
for start in "${starts[@]}"; do
    grep -qxF -- "              $start" "$text" || fail "the --init start '${start%% *}' is not a line of its own"
done
header=$("$runner" --sweeps 0 --L 8 2>/dev/null | head -n 1)
[ -n "$header" ] || fail "no header from $runner"
grep -qxF -- "       $header" "$text" || fail "the header '$header' is not one line of the page"
echo "coordgame-headless: ${#starts[@]} starts, one a line; the header as the runner writes it"

tr -s ' \n' '  ' <"$work/coordgame.txt" |
    grep -qF "Exit ends the run and leaves the window open; closing the window quits." ||
    fail "the window's page does not say what Exit and closing the window do"
echo "coordgame: Exit ends the run, closing the window quits"
