"""A Simulation in a notebook and as a run goes: its parameters as read-only
attributes, its picture (PNG, HTML, array) against its lattice, rows handed
to on_row as they are made (an exception there ends the run at that sweep,
the simulation usable), the command's frames written from Python, the
progress bar where it belongs, and live=True outside IPython."""

import io
import os
import pickle
import subprocess
import sys
import threading
import warnings

import numpy as np
import pandas as pd
import pytest
from PIL import Image

import coordgame

PARAMETERS = dict(L=40, seed=17, K=0.35, T=0.25, S=-0.75, init="droplet:9", engine="rejection-free", rule="glauber")


def test_the_parameters_are_read_only_attributes_as_given():
    sim = coordgame.Simulation(**PARAMETERS)
    for name, value in PARAMETERS.items():
        assert getattr(sim, name) == value and type(getattr(sim, name)) is type(value), name
        with pytest.raises(AttributeError):
            setattr(sim, name, value)
    assert sim.T == 0.25 and coordgame.Simulation(L=8, T=1).T == 1
    copy = pickle.loads(pickle.dumps(sim))
    assert {name: getattr(copy, name) for name in PARAMETERS} == PARAMETERS
    assert repr(sim) == ("Simulation(L=40, seed=17, K=0.35, T=0.25, S=-0.75, init='droplet:9', "
                         "engine='rejection-free', rule='glauber') at sweep 0")


def decoded(png):
    return np.asarray(Image.open(io.BytesIO(png)).convert("L"))


@pytest.mark.parametrize("side, width, reduction", [
    (8, 304, 1), (37, 333, 1), (128, 384, 1), (300, 300, 1), (600, 600, 1), (1024, 1024, 1), (1100, 550, 2),
    (4096, 1024, 4)])
def test_the_picture_is_the_lattice_x_across_y_down_scaled_or_reduced(side, width, reduction):
    sim = coordgame.Simulation(L=side, init="density:0.3", seed=5)
    sim.run(2)
    lattice = sim.lattice.astype(np.int64)
    png = sim._repr_png_()
    picture = decoded(png)
    assert picture.shape == (width, width)
    if reduction == 1:
        scale = width // side
        expected = np.kron(lattice.T, np.ones((scale, scale), dtype=np.int64)) * 255
    else:
        # Each pixel the share of 1s in its block of sites, rounded.
        blocks = -(-side // reduction)
        padded = np.zeros((blocks * reduction, blocks * reduction), dtype=np.int64)
        counts = np.zeros_like(padded)
        padded[:side, :side] = lattice.T
        counts[:side, :side] = 1
        ones = padded.reshape(blocks, reduction, blocks, reduction).sum(axis=(1, 3))
        sites = counts.reshape(blocks, reduction, blocks, reduction).sum(axis=(1, 3))
        expected = (ones * 510 + sites) // (2 * sites)
        assert f"1:{reduction}" in sim._repr_html_()
    np.testing.assert_array_equal(picture, expected)
    image = sim.image()
    assert image.dtype == np.uint8 and image.shape == (width, width, 3)
    for channel in range(3):
        np.testing.assert_array_equal(image[:, :, channel], expected)
    np.testing.assert_array_equal(sim.image(scale=1)[:, :, 1], lattice.T * 255)


def test_the_html_shows_the_picture_beside_the_parameters_the_sweep_and_the_last_row():
    sim = coordgame.Simulation(**PARAMETERS)
    assert "<img src=\"data:image/png;base64," in sim._repr_html_() and "last row" not in sim._repr_html_()
    rows = sim.run(12, every=4)
    shown = sim._repr_html_()
    for name, value in PARAMETERS.items():
        assert f"<th style=\"text-align:left;padding:0 0.6em 0 0\">{name}</th>" in shown
        assert f">{value}</td>" in shown
    assert "Simulation at sweep 12" in shown
    last = rows.iloc[-1]
    for column in ("ones", "interfaces", "fnv1a"):
        assert f">{last[column]}</td>" in shown
    assert "shown at 1:" not in shown


def test_on_row_gets_each_row_as_it_is_made_and_may_read_the_simulation():
    sim = coordgame.Simulation(L=48, seed=3, K=0.3, T=1, S=0)
    seen = []

    def on_row(row):
        # Called at the row's own sweep, the lattice readable and picklable.
        assert sim.sweep == row["sweep"]
        assert int(sim.lattice.sum()) == row["ones"]
        seen.append((row, pickle.loads(pickle.dumps(sim)).sweep))

    rows = sim.run(30, every=7, clusters=True, on_row=on_row)
    assert [sweep for _, sweep in seen] == rows["sweep"].tolist() == [0, 7, 14, 21, 28, 30]
    pd.testing.assert_frame_equal(pd.DataFrame([row for row, _ in seen]), rows)
    assert sim.row(clusters=True) == seen[-1][0]
    assert isinstance(seen[0][0]["T"], int) and isinstance(seen[0][0]["K"], float)


@pytest.mark.parametrize("stop_at", [0, 14, 30])
def test_an_exception_in_on_row_ends_the_run_at_that_sweep_and_the_simulation_goes_on(stop_at):
    class Enough(Exception):
        pass

    def on_row(row):
        if row["sweep"] == stop_at:
            raise Enough(row["sweep"])

    sim = coordgame.Simulation(L=32, seed=8)
    with pytest.raises(Enough):
        sim.run(30, every=7, on_row=on_row)
    assert sim.sweep == stop_at
    assert sim.rows["sweep"].iloc[-1] == stop_at
    sim.run(40 - stop_at, every=7)
    alone = coordgame.Simulation(L=32, seed=8)
    alone.run(30, every=7)
    alone.run(10, every=7)
    # The same rows as a run never stopped, less the row at sweep 30 that
    # only a call ending there gives.
    expected = alone.rows[(alone.rows["sweep"] != 30) | (stop_at == 30)].reset_index(drop=True)
    pd.testing.assert_frame_equal(sim.rows, expected)


def test_a_run_with_callbacks_lets_other_threads_run_python():
    sim = coordgame.Simulation(L=256, seed=2)
    counted = [0]
    done = threading.Event()

    def count():
        while not done.is_set():
            counted[0] += 1

    counter = threading.Thread(target=count)
    counter.start()
    rows = []
    sim.run(300, every=1, on_row=rows.append, progress=True)
    done.set()
    counter.join()
    assert len(rows) == 301
    # The counter ran while the run went on: far more than once a row.
    assert counted[0] > 100 * len(rows)


def test_frames_from_python_are_the_commands(tmp_path):
    from conftest import command

    command("--L", 24, "--seed", 6, "--sweeps", 300, "--every", 50, "--frames", tmp_path / "command",
            "--frame-every", "log:5")
    sim = coordgame.Simulation(L=24, seed=6)
    sim.run(300, every=50, frames=tmp_path / "python", frame_every="log:5")
    names = sorted(os.listdir(tmp_path / "command"))
    assert names[:3] == ["sweep-000000.png", "sweep-000001.png", "sweep-000002.png"] and len(names) == 14
    assert sorted(os.listdir(tmp_path / "python")) == names
    for name in names:
        assert (tmp_path / "python" / name).read_bytes() == (tmp_path / "command" / name).read_bytes(), name
    # By default the frames follow every, and without it the call's ends.
    command("--L", 24, "--seed", 6, "--sweeps", 300, "--frames", tmp_path / "default")
    coordgame.Simulation(L=24, seed=6).run(300, frames=str(tmp_path / "python-default"))
    assert sorted(os.listdir(tmp_path / "python-default")) == sorted(os.listdir(tmp_path / "default")) == [
        "sweep-000000.png", "sweep-000300.png"]


def test_a_frame_that_cannot_be_written_ends_the_run_with_an_oserror_naming_it(tmp_path):
    (tmp_path / "sweep-000004.png").mkdir()
    sim = coordgame.Simulation(L=16)
    with pytest.raises(IsADirectoryError) as raised:
        sim.run(10, every=2, frames=tmp_path)
    assert raised.value.filename == f"{tmp_path}/sweep-000004.png"
    assert sim.sweep == 4
    assert sorted(os.listdir(tmp_path)) == ["sweep-000000.png", "sweep-000002.png", "sweep-000004.png"]
    assert len(sim.run(2)) == 1


PROGRESS = """
import coordgame
coordgame.Simulation(L=16).run(50, every=10, progress={progress})
coordgame.scan(5, L=8, seed="1-2", jobs=1, progress={progress})
"""


@pytest.mark.parametrize("progress, terminal, shown", [
    (None, True, True), (None, False, False), (True, False, True), (False, True, False)])
def test_a_progress_bar_in_a_terminal_by_default_always_with_true_never_with_false(progress, terminal, shown):
    import pty

    script = PROGRESS.format(progress=progress)
    if terminal:
        parent, child = pty.openpty()
        run = subprocess.Popen([sys.executable, "-c", script], stderr=child, stdout=subprocess.DEVNULL)
        os.close(child)
        said = b""
        while True:
            try:
                piece = os.read(parent, 4096)
            except OSError:  # the other end closed
                break
            if not piece:
                break
            said += piece
        os.close(parent)
        assert run.wait(timeout=600) == 0
        said = said.decode(errors="replace")
    else:
        run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=600)
        assert run.returncode == 0, run.stderr
        said = run.stderr
    assert ("coordgame run" in said and "50/50" in said and "coordgame scan" in said and "2/2" in said) == shown, said


def test_live_outside_ipython_warns_once_and_changes_nothing():
    sim = coordgame.Simulation(L=16, seed=4)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        first = sim.run(5, every=1, live=True)
        second = sim.run(5, every=1, live=True)
    said = [str(w.message) for w in caught]
    assert len(said) == 1 and "live=True shows the lattice in a notebook" in said[0]
    alone = coordgame.Simulation(L=16, seed=4)
    pd.testing.assert_frame_equal(pd.concat([first, second], ignore_index=True),
                                  pd.concat([alone.run(5, every=1), alone.run(5, every=1)], ignore_index=True))


def test_ctrl_c_ends_a_run_with_callbacks_at_a_sweep_and_the_simulation_goes_on():
    import signal

    sim = coordgame.Simulation(L=96, seed=12)
    seen = []
    timer = threading.Timer(1.0, lambda: os.kill(os.getpid(), signal.SIGINT))
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        sim.run(1000000, every=1, on_row=lambda row: seen.append(row["sweep"]), progress=True)
    reached = sim.sweep
    assert 0 < reached < 1000000
    # Every row made was handed out, but one whose call Ctrl-C cut short,
    # and the rows go on from where it ended.
    made = sim.rows["sweep"].tolist()
    assert made[-1] in (reached - 1, reached) and made[:len(seen)] == seen and len(made) - len(seen) in (0, 1)
    sim.run(3, every=1)
    alone = coordgame.Simulation(L=96, seed=12)
    alone.run(reached + 3, every=1)
    pd.testing.assert_frame_equal(sim.rows, alone.rows)
