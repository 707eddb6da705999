#!/usr/bin/env python3
"""The Python package's costs, each measured against its own baseline in
A B B A pairs, the median ratio of the pairs reported:

  command   Simulation().run(3000, every=3000) timed in CPU inside its
            process against coordgame-headless --sweeps 3000 --every 3000
            --jobs 1 as a whole process (PAIRS pairs);
  picture   how long sim.lattice and sim._repr_png_() take at L = 600;
  live      a run of 3000 sweeps at L = 600 with live=True against the same
            run without, in wall time inside a Jupyter kernel (IPython's
            display handles at work; five pairs);
  on_row    a run of 3000 sweeps at L = 600 with a row after every sweep,
            on_row a function that does nothing against no on_row (five
            pairs); and, at L = 64, the time a row costs with on_row beyond
            calling that function with the row's dict in plain Python.

usage: PYTHONPATH=build/python /usr/bin/python3 bench/python_speed.py [PAIRS] [RUNNER] [SECTION...]
       (PAIRS of A B B A rounds for the command, 3 by default; RUNNER
       build/headless/coordgame-headless; every section by default)
"""

import os
import resource
import statistics
import subprocess
import sys
import time
import timeit

PAIRS = int(sys.argv[1]) if len(sys.argv) > 1 else 3
RUNNER = sys.argv[2] if len(sys.argv) > 2 else "build/headless/coordgame-headless"
SECTIONS = sys.argv[3:] or ["command", "picture", "live", "on_row"]
CALL = ("import time, coordgame\n"
        "started = time.process_time()\n"
        "coordgame.Simulation().run(3000, every=3000)\n"
        "print(time.process_time() - started)\n")


def abba(a, b, pairs, unit="s"):
    """Runs a b b a `pairs` times; prints each pair and the median of the
    ratios (a b) / (a a); returns it."""
    ratios = []
    for pair in range(pairs):
        a1, b1, b2, a2 = a(), b(), b(), a()
        ratio = (b1 + b2) / (a1 + a2)
        ratios.append(ratio)
        print(f"  pair {pair + 1}: A {a1:.3f} {unit} and {a2:.3f} {unit}, B {b1:.3f} {unit} and {b2:.3f} {unit}: "
              f"B/A {ratio:.4f}", flush=True)
    median = statistics.median(ratios)
    print(f"  median of {pairs} A B B A pairs: B/A {median:.4f}", flush=True)
    return median


def python_seconds():
    run = subprocess.run([sys.executable, "-c", CALL], capture_output=True, text=True, check=True)
    return float(run.stdout)


def command_seconds():
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run([RUNNER, "--sweeps", "3000", "--every", "3000", "--jobs", "1"], capture_output=True, check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def bench_command():
    print("command: A the command, B the Python package")
    abba(command_seconds, python_seconds, PAIRS)


def bench_picture():
    import coordgame

    sim = coordgame.Simulation()
    sim.run(10)
    for name, call in (("sim.lattice", lambda: sim.lattice), ("sim._repr_png_()", sim._repr_png_)):
        times = sorted(t / 20 for t in timeit.repeat(call, number=20, repeat=25))
        print(f"picture: {name} at L 600: {times[0] * 1e3:.2f} ms fastest, "
              f"{statistics.median(times) * 1e3:.2f} ms median", flush=True)


KERNEL_SETUP = """
import time, coordgame
def timed(live):
    sim = coordgame.Simulation(L=600)
    started = time.perf_counter()
    sim.run(3000, live=live, progress=False)
    return time.perf_counter() - started
"""


def bench_live():
    from jupyter_client.manager import start_new_kernel

    manager, client = start_new_kernel(kernel_name="python3")
    try:
        said = []

        def run(code):
            said.clear()
            reply = client.execute_interactive(code, timeout=600, output_hook=lambda message: said.append(message))
            assert reply["content"]["status"] == "ok", reply["content"]
            return "".join(m["content"].get("text", "") for m in said if m["msg_type"] == "stream")

        run(KERNEL_SETUP)
        updates = []

        def live():
            seconds = float(run("print(timed(True))"))
            updates.append(sum(1 for m in said if m["msg_type"] == "update_display_data"))
            return seconds

        print("live: in a Jupyter kernel, A live=False, B live=True (3000 sweeps at L 600)")
        abba(lambda: float(run("print(timed(False))")), live, 5)
        print(f"  pictures updated in place during each live run: {updates}")
    finally:
        client.stop_channels()
        manager.shutdown_kernel(now=True)


def bench_on_row():
    import coordgame
    from coordgame import _frames

    def timed(on_row, side=600, sweeps=3000):
        sim = coordgame.Simulation(L=side)
        started = time.perf_counter()
        sim.run(sweeps, every=1, on_row=on_row, progress=False)
        return time.perf_counter() - started

    def nothing(row):
        pass

    print("on_row: A no on_row, B on_row doing nothing (3000 sweeps at L 600, a row after each)")
    abba(lambda: timed(None), lambda: timed(nothing), 5)
    # At L = 64 a row is cheap, so what on_row adds shows: per row, beyond
    # calling `nothing` with a dict of the row's columns in plain Python.
    rows = 20001
    without = statistics.median(timed(None, 64, rows - 1) for _ in range(5))
    with_hook = statistics.median(timed(nothing, 64, rows - 1) for _ in range(5))
    prefix = _frames.row_prefix(coordgame.Simulation(L=64)._parameters)
    values = dict(sweep=1, ones=2, visible_ones=3, interfaces=4, mean_payoff=0.5, fnv1a="0123456789abcdef")
    own = min(timeit.repeat(lambda: nothing({**prefix, **values}), number=rows, repeat=5))
    print(f"  at L 64, per row: {(with_hook - without) / rows * 1e6:.2f} us with on_row, of which the call "
          f"itself with its dict in plain Python {own / rows * 1e6:.2f} us", flush=True)


for section in SECTIONS:
    {"command": bench_command, "picture": bench_picture, "live": bench_live, "on_row": bench_on_row}[section]()
