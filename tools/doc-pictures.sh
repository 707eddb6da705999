#!/usr/bin/env bash
# Makes the pictures of docs/ from the commands the README shows: runs the
# README's ```sh blocks as they stand (tools/run-doc-commands.py, which also
# checks the rows they print) in a temporary folder with the build's
# commands on the PATH, and copies what they draw, coarsening.png and
# phase-diagram.png, to docs/plot.png and docs/phase-diagram.png; the
# picture of docs/python.md by its example, python/examples/droplet_study.py;
# then docs/window.png through tools/screenshot.sh.
#
# usage: bash tools/doc-pictures.sh
source "$(dirname "$0")/setup.sh"
EnsurePackages "${ProgramPackages[@]}" "${TestPackages[@]}"
Build
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
PATH=$PWD/build/headless:$PWD/build/packaging/commands:$PATH /usr/bin/python3 tools/run-doc-commands.py "$work" README.md
cp "$work/coarsening.png" docs/plot.png
cp "$work/phase-diagram.png" docs/phase-diagram.png
PYTHONPATH=$PWD/build/python /usr/bin/python3 python/examples/droplet_study.py docs/python-study.png
echo "drew docs/plot.png, docs/phase-diagram.png and docs/python-study.png"
bash tools/screenshot.sh docs/window.png
