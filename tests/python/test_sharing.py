"""A Simulation shared: read, copied and pickled from another thread while it
runs, used from signal handlers during its own run (as a cluster's
preemption does), refused a second run at once, and unusable only with a
clear error once a saved state it was given was refused."""

import os
import pickle
import signal
import subprocess
import sys
import threading

import numpy as np
import pandas as pd
import pytest

import coordgame
from coordgame import _coordgame


def test_readers_on_another_thread_see_the_last_whole_sweep():
    sim = coordgame.Simulation(L=256, seed=4)
    running = threading.Thread(target=sim.run, args=(400,), kwargs=dict(every=1))
    running.start()
    seen = []
    while running.is_alive():
        # One snapshot for the state, the rows and the sweep together: the
        # copy goes on from exactly there, and its rows end at its sweep.
        copy = pickle.loads(pickle.dumps(sim))
        seen.append((copy.sweep, copy.rows["sweep"].tolist(), copy))
        assert sim.lattice.shape == (256, 256)
    running.join()
    assert len(seen) >= 2
    for sweep, rows, copy in seen[:: max(1, len(seen) // 4)]:
        assert rows == list(range(sweep + 1)) or rows == list(range(sweep)), sweep
        if sweep < 400:
            pd.testing.assert_frame_equal(copy.run(400 - sweep, every=1), sim.rows.iloc[len(rows):]
                                          .reset_index(drop=True))


def test_a_second_run_of_a_running_simulation_is_refused():
    sim = coordgame.Simulation(L=256)
    running = threading.Thread(target=sim.run, args=(3000,))
    running.start()
    while sim.sweep == 0:
        pass
    # Seen at a sweep boundary of the run, before its end: it runs.
    if sim.sweep < 3000:
        with pytest.raises(RuntimeError, match="running already"):
            sim.run(1)
    running.join()
    assert sim.sweep == 3000
    assert len(sim.run(1)) == 1


HANDLERS = r"""
import pickle, signal, sys
import coordgame

sim = coordgame.Simulation(L=96, seed=3)
others = []

def preempted(number, frame):
    # A cluster's preemption: the running simulation saved, then the end.
    with open(sys.argv[1], "wb") as file:
        pickle.dump(sim, file)
    sys.exit(3)

def another(number, frame):
    others.append(coordgame.Simulation(L=16, seed=8).run(20))

signal.signal(signal.SIGUSR1, another)
signal.signal(signal.SIGTERM, preempted)
print("running", flush=True)
sim.run(1000000, every=1)
"""


def test_signal_handlers_may_save_the_running_simulation_and_start_another(tmp_path):
    saved = tmp_path / "saved.pickle"
    script = tmp_path / "handlers.py"
    script.write_text(HANDLERS)
    run = subprocess.Popen([sys.executable, str(script), str(saved)], stdout=subprocess.PIPE, text=True)
    assert run.stdout.readline() == "running\n"
    # A handler that starts another simulation returns to the run.
    for _ in range(3):
        run.send_signal(signal.SIGUSR1)
        threading.Event().wait(0.5)
    assert run.poll() is None
    run.send_signal(signal.SIGTERM)
    assert run.wait(timeout=300) == 3
    with open(saved, "rb") as file:
        sim = pickle.load(file)
    # Saved at a sweep boundary before that sweep's row: it goes on from
    # there to the rows of a run never stopped.
    reached = sim.sweep
    assert reached > 0 and sim.rows["sweep"].tolist() == list(range(reached))
    sim.run(5, every=1)
    alone = coordgame.Simulation(L=96, seed=3)
    alone.run(reached + 5, every=1)
    pd.testing.assert_frame_equal(sim.rows, alone.rows)


def edited(state, **changes):
    state = dict(state)
    state["job"] = dict(state["job"], **changes)
    return state


def with_word_of_bit_31(state):
    # The generator's table follows the header, the definition, the engine
    # state's length and the generator's position; a word the next draws
    # read gets bit 31, and the hash is made again.
    saved = bytearray(state["state"])
    table = 48 + int.from_bytes(saved[44:48], "little") + 8 + 4
    position = int.from_bytes(saved[table - 4:table], "little")
    word = table + 4 * ((position - 100) % 16384)
    saved[word + 3] |= 0x80
    digest = 0xcbf29ce484222325
    for byte in saved[:-8]:
        digest = ((digest ^ byte) * 0x100000001b3) % 2**64
    saved[-8:] = digest.to_bytes(8, "little")
    return dict(state, state=bytes(saved))


@pytest.mark.parametrize("change, message", [
    (lambda state: edited(state, K=0.9), "K is 0.9 here but 0.2 in the saved state"),
    (lambda state: edited(state, seed=12), "seed is 12 here but 9 in the saved state"),
    (lambda state: edited(state, engine="rejection-free"), "engine is rejection-free here but exact"),
    (lambda state: edited(state, L=33), "L is 33 here but 32 in the saved state"),
    (with_word_of_bit_31, "the generator's table holds a word of 2^31 or more"),
    (lambda state: dict(state, state=state["state"][:-1]), "the saved state is damaged"),
    (lambda state: dict(state, layout=1), "in pickle layout 1"),
])
def test_a_pickle_of_another_job_or_a_damaged_one_is_refused_and_the_object_says_so(change, message):
    sim = coordgame.Simulation(L=32, seed=9, K=0.2)
    sim.run(5)
    state = change(sim.__getstate__())
    refused = coordgame.Simulation.__new__(coordgame.Simulation)
    with pytest.raises(ValueError, match=message.replace("^", r"\^")):
        refused.__setstate__(state)
    for use in (lambda: refused.run(1), lambda: refused.lattice, lambda: refused.sweep, lambda: refused.row(),
                lambda: pickle.dumps(refused)):
        with pytest.raises((RuntimeError, AttributeError)) as raised:
            use()
        if raised.type is RuntimeError:
            assert "holds no state" in str(raised.value)


def test_a_job_made_for_a_saved_state_hands_out_nothing_before_it_has_one():
    job = _coordgame.Job(16, 3, 0.2, 0.5, -0.5, "random", None, False, "exact")
    for use in (lambda: job.lattice(), lambda: job.sweep, lambda: job.picture(), lambda: job.row(False),
                lambda: job.run(3, None, None, False)):
        with pytest.raises(RuntimeError, match="holds no state: it was made to take a saved state"):
            use()


@pytest.mark.parametrize("call, message", [
    (lambda: _coordgame.Job(16, 3, 0.2, 0.5, -0.5, "square", None, True, "exact"), "init has an unknown start"),
    (lambda: _coordgame.Job(7, 3, 0.2, 0.5, -0.5, "random", None, True, "exact"), "L must be from 8 to 4096"),
    (lambda: _coordgame.Job(16, 0, 0.2, 0.5, -0.5, "random", None, True, "exact"), "seed must be from 1"),
    (lambda: _coordgame.Job(16, 3, -1.0, 0.5, -0.5, "random", None, True, "exact"), "K must be at least 0"),
    (lambda: _coordgame.Job(16, 3, 0.2, float("nan"), -0.5, "random", None, True, "exact"), "T must be a finite"),
    (lambda: _coordgame.Job(16, 3, 0.2, 0.5, -0.5, "random", None, True, "exact").run(3, "x", None, False),
     "every needs K or log:N"),
    (lambda: _coordgame.Job(16, 3, 0.2, 0.5, -0.5, "random", None, True, "exact").run(3, None, "x", False),
     "until needs consensus"),
    (lambda: _coordgame.job_list("exact", "glauber", "16", ["random", "random"], "1", "0.2", "0.5", "-0.5"),
     "init lists random more than once"),
    (lambda: _coordgame.parse_count("jobs", "x", 1, 2), "jobs needs a whole number"),
])
def test_every_refusal_of_the_compiled_part_is_a_value_error(call, message):
    with pytest.raises(ValueError, match=message):
        call()


def test_simulations_on_two_threads_run_at_once():
    # Each makes the same sweeps as alone; together they take about the time
    # of one where two cores are free, but only the rows are checked here.
    keywords = [dict(L=128, seed=1), dict(L=128, seed=2, engine="rejection-free", K=0.4)]
    alone = [coordgame.Simulation(**k).run(60, every=6) for k in keywords]
    sims = [coordgame.Simulation(**k) for k in keywords]
    threads = [threading.Thread(target=s.run, args=(60,), kwargs=dict(every=6)) for s in sims]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for sim, rows in zip(sims, alone):
        pd.testing.assert_frame_equal(sim.rows, rows)
