#!/usr/bin/env bash
# Makes the pictures of docs/: those drawn by the README's commands and by
# the example of docs/python.md (tools/draw-doc-pictures.sh), docs/plot.png,
# docs/phase-diagram.png, docs/cooperation.png and docs/python-study.png;
# then docs/window.png
# through tools/screenshot.sh.
#
# usage: bash tools/doc-pictures.sh
source "$(dirname "$0")/setup.sh"
EnsurePackages "${ProgramPackages[@]}" "${TestPackages[@]}"
Build
bash tools/draw-doc-pictures.sh build docs
echo "drew docs/plot.png, docs/phase-diagram.png, docs/cooperation.png and docs/python-study.png"
bash tools/screenshot.sh docs/window.png
