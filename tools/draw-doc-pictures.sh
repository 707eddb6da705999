#!/usr/bin/env bash
# Draws the pictures of the manual that commands make, from the commands
# the README and docs/rules.md show, into a folder: runs their ```sh blocks
# as they stand (tools/run-doc-commands.py, which also checks the rows they
# print) with the build's commands on the PATH and keeps what they draw as
# plot.png, phase-diagram.png and cooperation.png; and the picture of
# docs/python.md as
# python-study.png, by its example, python/examples/droplet_study.py, with
# the build's Python package. tools/doc-pictures.sh draws them into docs/,
# and the test DocPictures checks that those are current.
#
# usage: draw-doc-pictures.sh BUILD_DIR OUT_DIR
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "$1")
out=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
PATH=$build/headless:$build/packaging/commands:$PATH /usr/bin/python3 "$source_dir/tools/run-doc-commands.py" \
    "$work" "$source_dir/README.md"
cp "$work/coarsening.png" "$out/plot.png"
cp "$work/phase-diagram.png" "$out/phase-diagram.png"
mkdir "$work/rules"
PATH=$build/headless:$build/packaging/commands:$PATH /usr/bin/python3 "$source_dir/tools/run-doc-commands.py" \
    "$work/rules" "$source_dir/docs/rules.md"
cp "$work/rules/cooperation.png" "$out/cooperation.png"
(cd "$work" && PYTHONPATH=$build/python /usr/bin/python3 "$source_dir/python/examples/droplet_study.py" \
    "$out/python-study.png")
