"""The manual's notebook, docs/python-study.ipynb, executed by nbclient in a
Jupyter kernel (Debian's python3-nbclient and python3-ipykernel) as a
reader would run it: every cell runs; the simulation shows its picture, the
live run ends showing the picture of its last sweep, the plots of
coordgame.plot show theirs, a progress bar counts the sweeps; and the
scan's table it keeps is the command's."""

import base64
import io
import pathlib

import nbclient
import nbformat
import numpy as np
import pandas as pd
from PIL import Image

import coordgame
from conftest import read_table

SOURCE = pathlib.Path(__file__).resolve().parents[2]


def outputs_of(notebook, text):
    """The outputs of the code cell whose source starts with `text`."""
    (cell,) = [cell for cell in notebook.cells if cell.cell_type == "code" and cell.source.startswith(text)]
    return cell.outputs


def picture(output):
    return np.asarray(Image.open(io.BytesIO(base64.b64decode(output["data"]["image/png"]))))


def test_the_notebook_runs_and_shows_its_study(tmp_path, command_table):
    notebook = nbformat.read(SOURCE / "docs" / "python-study.ipynb", as_version=4)
    # The kernel is the system's python3 with this test's environment (the
    # build's package on PYTHONPATH), in a folder of its own.
    nbclient.NotebookClient(notebook, timeout=600, kernel_name="python3",
                            resources={"metadata": {"path": str(tmp_path)}}).execute()

    # The simulation as the cell's value: its picture and its HTML.
    (shown,) = outputs_of(notebook, "sim = coordgame.Simulation(")
    start = coordgame.Simulation(L=128, init="droplet:30", K=0.3, T=0.6, S=-0.5)
    np.testing.assert_array_equal(picture(shown), np.asarray(Image.open(io.BytesIO(start._repr_png_()))))
    assert "<img src=\"data:image/png;base64," in shown["data"]["text/html"]

    # The live run: one display, left showing the last sweep.
    live = [o for o in outputs_of(notebook, "rows = sim.run(1000") if o["output_type"] == "display_data"]
    assert len(live) == 1
    start.run(1000, every="log:10")
    assert live[0]["data"]["text/plain"].endswith("at sweep 1000")
    np.testing.assert_array_equal(picture(live[0]), np.asarray(Image.open(io.BytesIO(start._repr_png_()))))
    bar = "".join(o.get("text", "") for o in outputs_of(notebook, "rows = sim.run(1000"))
    assert "coordgame run" in bar and "1000/1000" in bar

    # The plots, each a picture of its own.
    for cell in ("table = coordgame.scan(", "phases = coordgame.scan("):
        (figure,) = [o for o in outputs_of(notebook, cell) if o["output_type"] == "execute_result"]
        assert picture(figure).shape[0] > 300

    kept = read_table((tmp_path / "k-scan.csv").read_bytes())
    pd.testing.assert_frame_equal(kept, command_table("--sweeps", 300, "--every", 10, "--L", 48, "--K", "0.1:0.1:1",
                                                      "--T", 0.6, "--S", -0.5, "--seed", "1-4"))
