#!/usr/bin/env python3
"""The Python package against the command, in CPU time, the two in turn
(A B B A pairs): Simulation().run(3000, every=3000) timed inside its
process against coordgame-headless --sweeps 3000 --every 3000 --jobs 1 as a
whole process; and how long sim.lattice takes at L = 600.

usage: PYTHONPATH=build/python /usr/bin/python3 bench/python_speed.py [PAIRS] [RUNNER]
       (PAIRS of A B B A rounds, 3 by default; RUNNER build/headless/coordgame-headless)
"""

import os
import resource
import statistics
import subprocess
import sys
import timeit

PAIRS = int(sys.argv[1]) if len(sys.argv) > 1 else 3
RUNNER = sys.argv[2] if len(sys.argv) > 2 else "build/headless/coordgame-headless"
CALL = ("import time, coordgame\n"
        "started = time.process_time()\n"
        "coordgame.Simulation().run(3000, every=3000)\n"
        "print(time.process_time() - started)\n")


def python_seconds():
    run = subprocess.run([sys.executable, "-c", CALL], capture_output=True, text=True, check=True)
    return float(run.stdout)


def command_seconds():
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run([RUNNER, "--sweeps", "3000", "--every", "3000", "--jobs", "1"], capture_output=True, check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


ratios = []
for pair in range(PAIRS):
    a1, b1, b2, a2 = python_seconds(), command_seconds(), command_seconds(), python_seconds()
    ratio = (a1 + a2) / (b1 + b2)
    ratios.append(ratio)
    print(f"pair {pair + 1}: Python {a1:.3f} s and {a2:.3f} s, command {b1:.3f} s and {b2:.3f} s: {ratio:.3f}")
print(f"Python against the command, median of {PAIRS} A B B A pairs: {statistics.median(ratios):.3f}")

import coordgame  # noqa: E402

sim = coordgame.Simulation()
sim.run(10)
times = timeit.repeat(lambda: sim.lattice, number=100, repeat=20)
per_call = sorted(t / 100 for t in times)
print(f"sim.lattice at L 600: {per_call[0] * 1e6:.1f} us fastest, {statistics.median(per_call) * 1e6:.1f} us median")
