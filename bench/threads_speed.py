#!/usr/bin/env python3
"""Simulations on threads against worker processes, and simulations taken in
turn against one after the other.

threads   two jobs of the same sweeps, run by coordgame.scan on two threads
          of one process (jobs=2) and one after the other (jobs=1), and by
          coordgame-headless on two worker processes (--jobs 2) and one
          (--jobs 1): each speed-up is the wall time with one worker over
          that with two, and the figure is the threads' speed-up over the
          processes'. Measured in A B B A rounds of the four, each a process
          of its own; the scan's time is that of the call, the command's
          that of the whole process (which starts in milliseconds, where the
          interpreter and its imports take a good part of a second).
turns     at L = 4096, two Simulations advanced one sweep each in turn,
          SWEEPS times, against the same two advanced SWEEPS sweeps one after
          the other with a row after every sweep (the rows each call in turn
          gives): CPU time in one process, A B B A.

usage: PYTHONPATH=build/python /usr/bin/python3 bench/threads_speed.py threads|turns [PAIRS] [SWEEPS] [RUNNER]
       (5 pairs; 6000 sweeps at L = 600 for threads, 20 for turns;
       RUNNER build/headless/coordgame-headless)
"""

import os
import statistics
import subprocess
import sys
import time

CASE = sys.argv[1] if len(sys.argv) > 1 else "threads"
PAIRS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
SWEEPS = int(sys.argv[3]) if len(sys.argv) > 3 else (6000 if CASE == "threads" else 20)
RUNNER = sys.argv[4] if len(sys.argv) > 4 else "build/headless/coordgame-headless"


def wall(command):
    started = time.monotonic()
    subprocess.run(command, capture_output=True, check=True)
    return time.monotonic() - started


def scan(jobs):
    # The scan's own wall time, from within a fresh interpreter: the
    # interpreter's start and its imports (numpy, pandas), which a worker
    # process of the command does not pay, left out.
    code = ("import time, coordgame\n"
            "started = time.monotonic()\n"
            f"coordgame.scan({SWEEPS}, L=600, seed='1-2', jobs={jobs}, progress=False)\n"
            "print(time.monotonic() - started)\n")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, check=True, text=True)
    return float(done.stdout)


def command(jobs):
    return wall([RUNNER, "--sweeps", str(SWEEPS), "--L", "600", "--seed", "1-2", "--jobs", str(jobs),
                 "--output", os.devnull])


def threads():
    figures = []
    for pair in range(PAIRS):
        first = {"scan 1": scan(1), "scan 2": scan(2), "command 1": command(1), "command 2": command(2)}
        second = {"command 2": command(2), "command 1": command(1), "scan 2": scan(2), "scan 1": scan(1)}
        t = {name: first[name] + second[name] for name in first}
        on_threads = t["scan 1"] / t["scan 2"]
        on_processes = t["command 1"] / t["command 2"]
        figures.append(on_threads / on_processes)
        print(f"pair {pair + 1}: threads {on_threads:.3f} times as fast with two, processes {on_processes:.3f}: "
              f"{figures[-1]:.3f}", flush=True)
    print(f"the threads' speed-up over the processes', median of {PAIRS} pairs: {statistics.median(figures):.3f}")


def turns():
    import coordgame

    def cpu(interleaved):
        sims = [coordgame.Simulation(L=4096, seed=seed) for seed in (1, 2)]
        started = time.process_time()
        if interleaved:
            for _ in range(SWEEPS):
                for sim in sims:
                    sim.run(1)
        else:
            for sim in sims:
                sim.run(SWEEPS, every=1)
        return time.process_time() - started

    figures = []
    for pair in range(PAIRS):
        a1, b1, b2, a2 = cpu(True), cpu(False), cpu(False), cpu(True)
        figures.append((a1 + a2) / (b1 + b2))
        print(f"pair {pair + 1}: in turn {a1:.2f} s and {a2:.2f} s, one after the other {b1:.2f} s and {b2:.2f} s: "
              f"{figures[-1]:.3f}", flush=True)
    print(f"in turn against one after the other, median of {PAIRS} pairs: {statistics.median(figures):.3f}")


{"threads": threads, "turns": turns}[CASE]()
