"""The Python walkthrough of the manual runs as shown, and the example
script draws its picture."""

import os
import pathlib
import re
import subprocess
import sys

SOURCE = pathlib.Path(__file__).resolve().parents[2]


def test_the_walkthroughs_code_runs_as_shown(tmp_path, monkeypatch):
    text = (SOURCE / "docs" / "python.md").read_text()
    blocks = re.findall(r"```python\n(.*?)```", text, re.S)
    assert len(blocks) >= 4
    monkeypatch.chdir(tmp_path)
    names = {}
    for block in blocks:
        exec(compile(block, "docs/python.md", "exec"), names)
    assert names["sim"].sweep == 3000
    assert [sweep for sweep, _ in names["fractions"]] == [2250, 2500, 2750, 3000]
    assert sorted(os.listdir(tmp_path)) == ["droplet-lattice.png", "droplet.png"]
    assert len(names["last"]) == 40


def test_the_readmes_python_runs_as_shown(tmp_path, monkeypatch):
    text = (SOURCE / "README.md").read_text()
    blocks = re.findall(r"```python\n(.*?)```", text, re.S)
    assert len(blocks) == 1
    monkeypatch.chdir(tmp_path)
    names = {}
    exec(compile(blocks[0], "README.md", "exec"), names)
    assert names["sim"].sweep == 2000 and len(names["table"]) == 80


def test_the_example_draws_the_picture_of_the_manual(tmp_path):
    picture = tmp_path / "study.png"
    run = subprocess.run([sys.executable, str(SOURCE / "python" / "examples" / "droplet_study.py"), str(picture)],
                         capture_output=True, text=True, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert picture.read_bytes().startswith(b"\x89PNG")
    assert "80 scan rows" in run.stdout
