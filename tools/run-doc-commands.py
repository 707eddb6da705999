#!/usr/bin/python3
"""Runs the command blocks of Markdown pages, in order, in one folder, and
checks what they print; USAGE says how."""

import os
import re
import subprocess
import sys
import time

NAME = os.path.basename(sys.argv[0])
USAGE = f"""Usage: {NAME} [--substitutions TABLE] FOLDER PAGE.md...

Runs every block fenced as ```sh in the pages, in the order of the pages and
of the blocks in each, in FOLDER, each with bash -e -o pipefail: a block
passes when every command in it succeeds. Blocks fenced otherwise (```bash,
```text, a bare ```) are only shown and never run.

A ```csv or ```text block that follows a ```sh block with nothing but blank
lines between is a sample of what that block prints on standard output:
each of its lines must be a line printed, in order, and a line "..." stands
for any number of lines. Every ```csv block must be such a sample.

TABLE holds lines "FROM => TO" (and # comments): each FROM found in a
block's text is replaced by TO before the block runs, to make it cheaper
(fewer sweeps, a smaller lattice, fewer seeds). Every entry must be used
somewhere, and a block with a sample must not be changed by any.

A block that names docs/ fails: examples write to the current folder.

Exit status: 0 every block passed; 1 a block failed, a sample differs, or
a rule above is broken (each named on standard error); 2 bad usage."""

FENCE = re.compile(r"^( *)```([A-Za-z0-9_+-]*)\s*$")


class Block:
    def __init__(self, page, line, kind, text):
        self.page, self.line, self.kind, self.text = page, line, kind, text
        self.sample = None  # the Block of its sample, for a sh block

    def where(self):
        return f"{self.page}:{self.line}"


def read_blocks(page):
    """The fenced blocks of a page, each with the line its fence opens on;
    a block inside a list item is taken out of the item's indentation."""
    blocks = []
    lines = open(page, encoding="utf-8").read().split("\n")
    i = 0
    blank_since_block = None  # only blank lines since the last block ended
    while i < len(lines):
        opening = FENCE.match(lines[i])
        if not opening:
            if lines[i].strip() and blank_since_block is not None:
                blank_since_block = None
            i += 1
            continue
        indent, kind = len(opening.group(1)), opening.group(2)
        start = i + 1
        i += 1
        body = []
        while i < len(lines) and not re.match(r"^ *```\s*$", lines[i]):
            body.append(lines[i][indent:] if lines[i][:indent].strip() == "" else lines[i])
            i += 1
        if i == len(lines):
            raise ValueError(f"{page}:{start}: a block that is never closed")
        block = Block(page, start, kind, "\n".join(body) + "\n")
        if kind in ("csv", "text") and blank_since_block is not None and blank_since_block.kind == "sh":
            blank_since_block.sample = block
            block.is_sample = True
        else:
            block.is_sample = False
        blocks.append(block)
        blank_since_block = block
        i += 1
    return blocks


def read_table(path):
    table = []
    for number, line in enumerate(open(path, encoding="utf-8"), 1):
        line = line.rstrip("\n")
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        if " => " not in line:
            raise ValueError(f"{path}:{number}: not FROM => TO: {line}")
        old, new = line.split(" => ", 1)
        table.append([old.strip(), new.strip(), 0])
    return table


def matches(expected, printed):
    """Whether the printed lines are the expected ones, "..." standing for
    any number of lines."""
    # Positions in printed reachable after each expected line.
    reachable = {0}
    for want in expected:
        if want == "...":
            reachable = set(range(min(reachable), len(printed) + 1)) if reachable else set()
        else:
            reachable = {p + 1 for p in reachable if p < len(printed) and printed[p] == want}
    return len(printed) in reachable


def main(argv):
    args = argv[1:]
    if args in (["--help"], ["-h"]):
        print(USAGE)
        return 0
    table = []
    try:
        if args[:1] == ["--substitutions"]:
            if len(args) < 2:
                raise ValueError("--substitutions needs a file")
            table = read_table(args[1])
            args = args[2:]
        if len(args) < 2:
            raise ValueError(f"FOLDER PAGE.md... expected (see {NAME} --help)")
        folder, pages = args[0], args[1:]
        blocks = [block for page in pages for block in read_blocks(page)]
    except (ValueError, OSError) as error:
        print(f"{NAME}: {error}", file=sys.stderr)
        return 2

    problems = []
    for block in blocks:
        if block.kind == "csv" and not block.is_sample:
            problems.append(f"{block.where()}: a ```csv block that follows no ```sh block")
    ran = 0
    for block in (b for b in blocks if b.kind == "sh"):
        text = block.text
        changed = []
        for entry in table:
            if entry[0] in text:
                text = text.replace(entry[0], entry[1])
                entry[2] += 1
                changed.append(entry[0])
        if re.search(r"(^|[\s/'\"=])docs/", text):
            problems.append(f"{block.where()}: the block names docs/; examples write to the current folder")
            continue
        if changed and block.sample is not None:
            problems.append(f"{block.where()}: the table changes a block whose output the page shows "
                            f"({', '.join(changed)})")
            continue
        began = time.monotonic()
        result = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", text], cwd=folder,
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace")
        took = time.monotonic() - began
        ran += 1
        label = f"{block.where()} ({took:.1f} s{', shrunk' if changed else ''})"
        if result.returncode != 0:
            problems.append(f"{label}: status {result.returncode}\n"
                            + indented("block", text) + indented("stderr", result.stderr[-3000:]))
            continue
        if block.sample is not None:
            expected = block.sample.text.rstrip("\n").split("\n")
            printed = result.stdout.rstrip("\n").split("\n") if result.stdout else []
            if not matches(expected, printed):
                problems.append(f"{label}: prints otherwise than the sample at {block.sample.where()}\n"
                                + indented("block", text) + indented("printed", result.stdout[-3000:]))
                continue
        print(f"ok   {label}{', sample checked' if block.sample is not None else ''}", flush=True)
    for old, _, used in table:
        if used == 0:
            problems.append(f"the substitution '{old}' changes no block")
    for problem in problems:
        print(f"FAIL {problem}", file=sys.stderr)
    print(f"{ran} blocks run, {sum(1 for b in blocks if b.kind == 'sh' and b.sample)} samples, "
          f"{len(problems)} problems")
    return 1 if problems else 0


def indented(title, text):
    return f"  {title}:\n" + "".join(f"    {line}\n" for line in text.rstrip("\n").split("\n"))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
