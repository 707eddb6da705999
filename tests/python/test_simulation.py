"""A Simulation against the command: the same job gives equal rows from
Python and from coordgame-headless, for every start, observable, schedule
and condition, in pieces, on every sweep path, and in turn with others."""

import copy
import os
import pickle
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pandas as pd
import pytest
from PIL import Image

import coordgame
from conftest import command, read_table

CASES = [
    # (keywords of Simulation, keywords of run, the command's options)
    (dict(), dict(sweeps=5, every=2), ["--sweeps", 5, "--every", 2]),
    (dict(L=64, seed=7, K=0.35, T=0.37, S=-0.91), dict(sweeps=30, every="log:5", clusters=True),
     ["--L", 64, "--seed", 7, "--K", 0.35, "--T", 0.37, "--S", -0.91, "--sweeps", 30, "--every", "log:5",
      "--clusters"]),
    (dict(L=40, init="density:0.6", K=1e-1), dict(sweeps=200, every=10, until="majority:0.95"),
     ["--L", 40, "--init", "density:0.6", "--K", "1e-1", "--sweeps", 200, "--every", 10, "--until",
      "majority:0.95"]),
    (dict(L=16, init="droplet:5", seed=3), dict(sweeps=400, every=50, until="consensus", clusters=True),
     ["--L", 16, "--init", "droplet:5", "--seed", 3, "--sweeps", 400, "--every", 50, "--until", "consensus",
      "--clusters"]),
    (dict(L=24, init="stripe:7", K=1, T=1, S=0), dict(sweeps=12, every=3),
     ["--L", 24, "--init", "stripe:7", "--K", 1, "--T", 1, "--S", 0, "--sweeps", 12, "--every", 3]),
    (dict(L=48, K=0.3, engine="rejection-free"), dict(sweeps=3000, every="log:4", clusters=True),
     ["--L", 48, "--K", 0.3, "--engine", "rejection-free", "--sweeps", 3000, "--every", "log:4", "--clusters"]),
    (dict(L=16, init="droplet:5", engine="rejection-free"), dict(sweeps=5000, every=100, until="consensus"),
     ["--L", 16, "--init", "droplet:5", "--engine", "rejection-free", "--sweeps", 5000, "--every", 100,
      "--until", "consensus"]),
]


@pytest.mark.parametrize("case", range(len(CASES)))
def test_rows_equal_the_commands(case, command_table):
    simulation, run, options = CASES[case]
    rows = coordgame.Simulation(**simulation).run(**run)
    pd.testing.assert_frame_equal(rows, command_table(*options))


def test_a_picture_start_and_the_same_array_give_the_commands_rows(tmp_path, command_table):
    picture = tmp_path / "start.png"
    command("--L", 32, "--sweeps", 20, "--image", picture)
    expected = command_table("--L", 32, "--init", picture, "--sweeps", 8, "--every", 4)
    from_picture = coordgame.Simulation(L=32, init=str(picture)).run(8, every=4)
    pd.testing.assert_frame_equal(from_picture, expected)
    # The picture as an array indexed [x, y], in other dtypes and layouts.
    strategies = (np.asarray(Image.open(picture).convert("L")) // 255).T
    for init in (strategies.astype(bool), strategies.astype(np.int32), np.asfortranarray(strategies),
                 strategies.T.copy().T, strategies[::1, ::1]):
        rows = coordgame.Simulation(L=32, init=init).run(8, every=4)
        assert (rows["init"] == "array").all()
        pd.testing.assert_frame_equal(rows.drop(columns="init"), expected.drop(columns="init"))


def test_runs_in_pieces_are_one_run_with_a_row_where_each_ends(command_table):
    sim = coordgame.Simulation(L=48, seed=11)
    first = sim.run(7, every=5)
    second = sim.run(8, every=5)
    whole = command_table("--L", 48, "--seed", 11, "--sweeps", 15, "--every", 5)
    at_seven = command_table("--L", 48, "--seed", 11, "--sweeps", 7).iloc[[1]]
    expected = pd.concat([whole.iloc[:2], at_seven, whole.iloc[2:]], ignore_index=True)
    pd.testing.assert_frame_equal(pd.concat([first, second], ignore_index=True), expected)
    pd.testing.assert_frame_equal(sim.rows, expected)
    assert sim.sweep == 15
    assert len(sim.run(0)) == 0
    only = coordgame.Simulation(L=48, seed=11).run(0)
    pd.testing.assert_frame_equal(only, whole.iloc[[0]])


def test_until_ends_a_call_and_the_next_goes_on():
    sim = coordgame.Simulation(L=8, init="density:1", K=0.2)
    rows = sim.run(100, until="consensus")
    assert list(rows["sweep"]) == [0, 1]
    assert sim.run(5)["sweep"].tolist() == [6]


def test_every_sweep_path_gives_the_same_rows():
    script = "import coordgame; print(coordgame.sweep_path); print(coordgame.Simulation(L=97).run(6, every=2).to_csv())"
    outputs = {}
    for path in ("portable", "avx2", "avx512"):
        env = dict(os.environ, COORDGAME_SIMD=path)
        run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env)
        available = subprocess.run([os.environ.get("COORDGAME_HEADLESS", "coordgame-headless"), "--version"],
                                   capture_output=True, env=env).returncode == 0
        if not available:
            assert run.returncode != 0 and "COORDGAME_SIMD" in run.stderr
            continue
        assert run.returncode == 0, run.stderr
        name, table = run.stdout.split("\n", 1)
        assert name == path
        outputs[path] = table
    assert "portable" in outputs
    assert len(set(outputs.values())) == 1


def test_the_lattice_is_the_commands_image_indexed_x_y(tmp_path):
    picture = tmp_path / "end.png"
    command("--L", 40, "--seed", 5, "--sweeps", 9, "--image", picture)
    sim = coordgame.Simulation(L=40, seed=5)
    sim.run(9)
    lattice = sim.lattice
    assert lattice.dtype == np.uint8 and lattice.shape == (40, 40)
    assert not lattice.flags.writeable
    np.testing.assert_array_equal(lattice.T * 255, np.asarray(Image.open(picture).convert("L")))
    sim.save_image(tmp_path / "saved.png")
    assert (tmp_path / "saved.png").read_bytes() == picture.read_bytes()
    row = sim.row()
    assert row == sim.rows.iloc[-1].to_dict()
    assert isinstance(row["ones"], int) and isinstance(row["fnv1a"], str)


def run_alone(keywords, pieces):
    sim = coordgame.Simulation(**keywords)
    for piece in pieces:
        sim.run(piece, every=1)
    return sim.rows


@pytest.mark.parametrize("engine", ["exact", "rejection-free"])
def test_simulations_in_turn_from_one_thread_or_two_give_their_own_rows(engine):
    a, b = dict(L=32, seed=5), dict(L=48, seed=6, K=0.5, init="droplet:9", engine=engine)
    alone_a, alone_b = run_alone(a, [3] * 4), run_alone(b, [3] * 4)
    sa, sb = coordgame.Simulation(**a), coordgame.Simulation(**b)
    for _ in range(4):
        sa.run(3, every=1)
        sb.run(3, every=1)
    pd.testing.assert_frame_equal(sa.rows, alone_a)
    pd.testing.assert_frame_equal(sb.rows, alone_b)

    ta, tb = coordgame.Simulation(**a), coordgame.Simulation(**b)
    threads = [threading.Thread(target=lambda s=s: [s.run(3, every=1) for _ in range(4)]) for s in (ta, tb)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    pd.testing.assert_frame_equal(ta.rows, alone_a)
    pd.testing.assert_frame_equal(tb.rows, alone_b)


@pytest.mark.parametrize("engine", ["exact", "rejection-free"])
def test_copies_and_pickles_continue_to_the_same_rows(engine):
    sim = coordgame.Simulation(L=32, seed=9, init="stripe:10", engine=engine)
    sim.run(5, every=2)
    copies = [copy.deepcopy(sim), pickle.loads(pickle.dumps(sim))]
    expected = sim.run(6, every=2)
    for other in copies:
        assert other.sweep == 5
        pd.testing.assert_frame_equal(other.run(6, every=2), expected)
        pd.testing.assert_frame_equal(other.rows, sim.rows)
    state = sim.__getstate__()
    state["coordgame"] = "0.9.0"
    with pytest.raises(ValueError, match="0.9.0"):
        coordgame.Simulation.__new__(coordgame.Simulation).__setstate__(state)


def test_ctrl_c_ends_a_run_at_a_sweep_and_leaves_the_simulation_usable():
    sim = coordgame.Simulation()
    timer = threading.Timer(1.0, lambda: os.kill(os.getpid(), signal.SIGINT))
    timer.start()
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        sim.run(1000000, every=1)
    # A deadline that only catches a run that was not stopped at all.
    assert time.monotonic() - started < 600
    reached = sim.sweep
    assert 0 < reached < 1000000
    # Its rows up to the sweep it stopped at, whose rows are still due.
    assert sim.rows["sweep"].tolist() == list(range(reached))
    expected = run_alone({}, [reached + 2]).iloc[-3:].reset_index(drop=True)
    pd.testing.assert_frame_equal(sim.run(2, every=1), expected)
