"""coordgame.plot on DataFrames: the numbers drawn are the command's, the
colours of the lines read on white, the legend covers no panel, a movie is
made of frames written from Python, bad input is a ValueError, and the
module imports without the compiled module."""

import os
import pathlib
import subprocess
import sys

import matplotlib.figure
import numpy as np
import pandas as pd
import pytest

import coordgame
from coordgame import plot
from conftest import read_table

SOURCE = pathlib.Path(__file__).resolve().parents[2]
PLOT_COMMAND = SOURCE / "tools" / "plot.py"


@pytest.fixture(scope="module")
def scan():
    return coordgame.scan(60, every=5, L=24, seed="1-3", K="0.1:0.1:0.7", progress=False)


def drawn_by_the_command(tmp_path, table, *options):
    table.to_csv(tmp_path / "table.csv", index=False)
    run = subprocess.run([sys.executable, str(PLOT_COMMAND), str(tmp_path / "table.csv"), str(tmp_path / "out.png"),
                          "--data", str(tmp_path / "drawn.csv"), *options], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    return pd.read_csv(tmp_path / "drawn.csv")


def test_series_and_phase_map_draw_the_commands_numbers(scan, tmp_path):
    figure, data = plot.draw_series(plot.checked(scan, "the table"), None, "the table")
    assert isinstance(plot.series(scan), matplotlib.figure.Figure)
    data.to_csv(tmp_path / "python.csv", index=False)
    pd.testing.assert_frame_equal(pd.read_csv(tmp_path / "python.csv"), drawn_by_the_command(tmp_path, scan))

    phases = coordgame.scan(20, L=16, T=[0.0, 1.0], S=[-0.5, 0.5], seed="1-2", progress=False)
    assert isinstance(plot.phase_map(phases, "T", "S"), matplotlib.figure.Figure)
    _, cells = plot.draw_map(plot.checked(phases, "the table"), "T", "S", None, None, "the table", "x, y")
    cells.to_csv(tmp_path / "cells.csv", index=False)
    pd.testing.assert_frame_equal(pd.read_csv(tmp_path / "cells.csv"),
                                  drawn_by_the_command(tmp_path, phases, "--map", "T,S"))


def test_against_averages_each_run_after_a_sweep_then_the_seeds(tmp_path):
    # Two noises, two temptations, two seeds, rows at sweeps 0 to 30: each
    # run's fraction of 1s averaged over its rows after sweep 10 (20 and
    # 30), then the mean and standard error over the seeds, worked out here
    # from the rows.
    table = coordgame.scan(30, every=10, L=16, rule="fermi", K=[0.1, 0.4], T=[1.0, 1.05], S=0, seed="1-2",
                           progress=False)
    figure, data = plot.draw_against(plot.checked(table, "t"), "T", None, 10, "t", "x")
    assert isinstance(plot.against(table, "T", after=10), matplotlib.figure.Figure)
    assert list(data.columns) == ["K", "T", "seeds", "mean", "stderr"] and len(data) == 4
    for _, point in data.iterrows():
        runs = table[(table["K"] == float(point["K"])) & (table["T"] == float(point["T"])) & (table["sweep"] > 10)]
        per_seed = runs.groupby("seed")["ones"].mean() / 256
        assert point["seeds"] == 2
        assert point["mean"] == pytest.approx(per_seed.mean(), rel=1e-12)
        assert point["stderr"] == pytest.approx(per_seed.std(ddof=1) / np.sqrt(2), rel=1e-12)
    assert len([line for line in figure.axes[0].get_lines() if line.get_marker() == "o"]) == 2  # a line a noise
    data.to_csv(tmp_path / "python.csv", index=False)
    pd.testing.assert_frame_equal(pd.read_csv(tmp_path / "python.csv"),
                                  drawn_by_the_command(tmp_path, table, "--against", "T", "--after", "10"))
    for call, message in ((lambda: plot.against(table, "rule"), "not a numeric parameter"),
                          (lambda: plot.against(table, "L"), "L does not vary"),
                          (lambda: plot.against(table, "T", after=30), "has no row after sweep 30")):
        with pytest.raises(ValueError, match=message):
            call()


def test_the_lines_read_on_white_and_the_legend_covers_no_panel(scan):
    figure = plot.series(scan)
    lines = [line for ax in figure.axes for line in ax.get_lines()]
    assert len(lines) == 2 * 7
    for line in lines:
        assert plot.contrast_with_white(matplotlib.colors.to_rgba(line.get_color())) >= 3.0
    # The palest of viridis, as drawn before, would not.
    assert plot.contrast_with_white(matplotlib.colormaps["viridis"](0.9)) < 2
    from matplotlib.backends.backend_agg import FigureCanvasAgg

    canvas = FigureCanvasAgg(figure)
    canvas.draw()
    renderer = canvas.get_renderer()
    (legend,) = [ax.get_legend() for ax in figure.axes if ax.get_legend() is not None]
    box = legend.get_window_extent(renderer)
    for ax in figure.axes:
        assert not box.overlaps(ax.get_window_extent(renderer))


def test_a_movie_of_frames_written_from_python(tmp_path):
    sim = coordgame.Simulation(L=16, seed=2)
    sim.run(20, every=5, frames=tmp_path / "frames")
    plot.movie(tmp_path / "frames", tmp_path / "run.mp4", fps=5)
    probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                            "stream=codec_name,nb_read_frames", "-of", "csv=p=0", str(tmp_path / "run.mp4")],
                           capture_output=True, text=True, check=True)
    assert probe.stdout.strip() == "h264,5"
    with pytest.raises(OSError) as raised:
        plot.movie(tmp_path / "frames", tmp_path / "nowhere" / "run.mp4")
    assert raised.value.filename == str(tmp_path / "nowhere" / "run.mp4")


@pytest.mark.parametrize("call, error, message", [
    (lambda t: plot.series(t, column="nope"), ValueError, "no column nope in the table"),
    (lambda t: plot.series(t, column=3), TypeError, "column must be a column's name"),
    (lambda t: plot.series(t.drop(columns="ones")), ValueError, "the table lacks the columns ones"),
    (lambda t: plot.series(t.iloc[:0]), ValueError, "the table has no rows"),
    (lambda t: plot.series(t.to_dict()), TypeError, "the table must be a pandas DataFrame"),
    (lambda t: plot.phase_map(t, "K", "L"), ValueError, "x, y: L does not vary in the table"),
    (lambda t: plot.phase_map(t, "K", "seed"), ValueError, "x, y: seed cannot be an axis"),
    (lambda t: plot.phase_map(t, "K", "K"), ValueError, "x and y must be two different parameters"),
    (lambda t: plot.phase_map(t, "K", "T", sweep=1.5), TypeError, "sweep must be a whole number"),
    (lambda t: plot.movie("/nonexistent", "out.mp4"), ValueError, "cannot read the frames folder /nonexistent"),
])
def test_bad_input_is_refused(scan, call, error, message):
    with pytest.raises(error, match=message):
        call(scan)


def test_the_plot_module_imports_without_the_compiled_module(tmp_path):
    # The source's package, which has no compiled module: coordgame.plot
    # works, and the rest names what is missing.
    script = ("import coordgame.plot, pandas\n"
              "table = pandas.read_csv('table.csv')\n"
              "coordgame.plot.series(table).savefig('series.png')\n"
              "try:\n"
              "    coordgame.Simulation\n"
              "except ImportError as error:\n"
              "    print(error)\n")
    coordgame.scan(10, L=8, seed="1-2", progress=False).to_csv(tmp_path / "table.csv", index=False)
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, cwd=tmp_path,
                         env=dict(os.environ, PYTHONPATH=str(SOURCE / "python")))
    assert run.returncode == 0, run.stderr
    assert "coordgame.Simulation needs the compiled module" in run.stdout and "python3-coordgame" in run.stdout
    assert (tmp_path / "series.png").read_bytes().startswith(b"\x89PNG")


def test_runs_of_each_rule_are_drawn_apart_and_a_table_without_the_column_is_glaubers(scan):
    # Tables carry a rule column after engine; the same runs under another
    # rule are other runs, named by it.
    ruled = scan.copy()
    assert list(ruled.columns[3:5]) == ["engine", "rule"]
    other = ruled.assign(rule="fermi", ones=ruled["ones"] // 2)
    _, data = plot.draw_series(plot.checked(pd.concat([ruled, other], ignore_index=True), "t"), None, "t")
    assert sorted(set(data["rule"])) == ["fermi", "glauber"] and len(data) == 2 * len(plot.draw_series(
        plot.checked(scan, "t"), None, "t")[1])
    _, alone = plot.draw_series(plot.checked(scan.drop(columns="rule"), "t"), None, "t")
    assert set(alone["rule"]) == {"glauber"}
