#!/bin/bash
# The pictures of the manual that commands draw are current: the commands of
# the README and docs/rules.md and the example of docs/python.md draw them
# again, in full
# (tools/draw-doc-pictures.sh), and each must be, pixel for pixel, the
# picture in docs/. tools/doc-pictures.sh draws them anew.
#
# usage: doc_pictures.sh SOURCE_DIR BUILD_DIR
set -u
source_dir=$(realpath "$1")
build=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
bash "$source_dir/tools/draw-doc-pictures.sh" "$build" "$work" >"$work/drawing.log" 2>&1 ||
    { cat "$work/drawing.log"; fail "the pictures could not be drawn"; }
/usr/bin/python3 - "$source_dir/docs" "$work" <<'PY' || fail "pictures of docs/ are not current: run bash tools/doc-pictures.sh"
import sys
import numpy as np
from PIL import Image
docs, drawn = sys.argv[1:]
stale = 0
for name in ("plot.png", "phase-diagram.png", "cooperation.png", "python-study.png"):
    old = np.asarray(Image.open(f"{docs}/{name}").convert("RGB"))
    new = np.asarray(Image.open(f"{drawn}/{name}").convert("RGB"))
    same = old.shape == new.shape and (old == new).all()
    differing = "" if same or old.shape != new.shape else f", {int((old != new).any(axis=2).sum())} pixels differ"
    print(f"docs/{name}: {'current' if same else f'not current ({old.shape} against {new.shape} drawn now{differing})'}")
    stale += not same
sys.exit(stale != 0)
PY
