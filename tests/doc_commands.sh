#!/bin/bash
# The commands of the manual work as shown: every ```sh block of README.md
# and docs/*.md runs, in order, in one temporary folder, with the build's
# coordgame-headless and the plot tool and scan scripts under their
# installed names on the PATH, and succeeds; the rows shown under a block
# are what it prints (tools/run-doc-commands.py). The substitution table
# below makes the costliest blocks cheaper. And every option that
# coordgame-headless --help lists is described in docs/runner.md.
#
# usage: doc_commands.sh SOURCE_DIR BUILD_DIR
set -u
source_dir=$(realpath "$1")
build=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

export PATH=$build/headless:$build/packaging/commands:$PATH
for command in coordgame-headless coordgame-plot coordgame-parallel-scan coordgame-merge-shards; do
    [ "$(command -v "$command")" != "" ] || fail "$command is not in $build"
done

# The checker itself, on crafted pages: each fault is found and named
# (status 1 and WORDS on standard error), and a good page passes.
echo "--sweeps 5 => --sweeps 1" >"$work/crafted-table"
checked=0
checker_case() {  # NAME STATUS WORDS, the page on standard input
    local name=$1 want=$2 words=$3 status
    rm -rf "$work/crafted" && mkdir "$work/crafted" && cat >"$work/crafted/page.md"
    (cd "$work/crafted" && /usr/bin/python3 "$source_dir/tools/run-doc-commands.py" \
        --substitutions "$work/crafted-table" . page.md) >"$work/crafted.out" 2>"$work/crafted.err"
    status=$?
    [ "$status" = "$want" ] && grep -qF -- "$words" "$work/crafted.out" "$work/crafted.err" ||
        fail "the checker on $name: status $status, said: $(cat "$work/crafted.out" "$work/crafted.err")"
    checked=$((checked + 1))
}
checker_case "a failing command" 1 "page.md:1 (" <<'PAGE'
```sh
echo --sweeps 5
false
```
PAGE
checker_case "a line printed otherwise" 1 "prints otherwise than the sample at page.md:5" <<'PAGE'
```sh
printf 'a\nb\n'
```

```text
a
c
```
PAGE
checker_case "a line missing" 1 "prints otherwise than the sample" <<'PAGE'
```sh
echo a
```
```csv
a
b
```
```sh
echo --sweeps 5
```
PAGE
checker_case "a line too many" 1 "prints otherwise than the sample" <<'PAGE'
```sh
printf 'a\nb\n'
```
```csv
a
```
```sh
echo --sweeps 5
```
PAGE
checker_case "a csv block after prose" 1 "page.md:5: a \`\`\`csv block that follows no \`\`\`sh block" <<'PAGE'
```sh
echo a --sweeps 5
```
which prints
```csv
a
```
PAGE
checker_case "a block writing into docs/" 1 "names docs/" <<'PAGE'
```sh
mkdir -p docs && touch docs/x.png   # --sweeps 5
```
PAGE
checker_case "a shrunk block with a sample" 1 "the table changes a block whose output the page shows" <<'PAGE'
```sh
echo --sweeps 5
```
```text
--sweeps 5
```
PAGE
checker_case "a substitution never used" 1 "the substitution '--sweeps 5' changes no block" <<'PAGE'
```sh
true
```
PAGE
checker_case "a good page" 0 "2 blocks run, 1 samples, 0 problems" <<'PAGE'
Lines stand for "..." and blank lines may lie between a block and its
sample; a bash block is only shown.
```sh
seq 5
```

```text
1
...
5
```
```bash
false
```
- In a list item, a block the table shrinks:
  ```sh
  echo --sweeps 5 | grep -qx -- '--sweeps 1'
  ```
PAGE
echo "the checker finds $((checked - 1)) kinds of fault and passes a good page"

# Every option of --help, in backquotes in the runner's reference.
mapfile -t options < <(coordgame-headless --help | sed -n -E 's/^  (--[A-Za-z-]+).*/\1/p' | sort -u)
((${#options[@]} >= 20)) || fail "only ${#options[@]} options read from --help: ${options[*]}"
missing=()
for option in "${options[@]}"; do
    grep -qE -- "\`$option[\` ]" "$source_dir/docs/runner.md" || missing+=("$option")
done
((${#missing[@]} == 0)) || fail "options of --help not described in docs/runner.md: ${missing[*]}"
echo "docs/runner.md describes all ${#options[@]} options of coordgame-headless --help"

# FROM => TO: fewer sweeps, smaller lattices, fewer seeds where a block's
# output is not shown.
cat >"$work/substitutions" <<'TABLE'
--sweeps 3000 --every 10 --seed 1-3 => --sweeps 300 --every 10 --seed 1-3
--sweeps 1000 --L 100 --T -1:0.25:1 --S -1:0.25:1 --seed 1-4 => --sweeps 100 --L 32 --T -1:0.5:1 --S -1:0.5:1 --seed 1-2
--sweeps 3000 --L 128 --frames frames => --sweeps 300 --L 32 --frames frames
TABLE
mkdir "$work/run"
# Blocks that use the build tree by its place in a checkout (the Python
# package in build/python) find it there.
ln -s "$build" "$work/run/build"
pages=("$source_dir/README.md" "$source_dir"/docs/*.md)
(cd "$source_dir" && /usr/bin/python3 tools/run-doc-commands.py --substitutions "$work/substitutions" \
    "$work/run" "${pages[@]#"$source_dir/"}") || fail "the manual's commands"
