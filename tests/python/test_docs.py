"""The Python of the README and of the manual runs as shown: each page's
```python blocks, in order, as one plain script file in a fresh
interpreter (no main guard, no notebook), in a folder of its own; the
example the manual shows is the example shipped, and draws its picture."""

import json
import pathlib
import re
import subprocess
import sys

SOURCE = pathlib.Path(__file__).resolve().parents[2]
EXAMPLE = SOURCE / "python" / "examples" / "droplet_study.py"


def python_blocks(page):
    return re.findall(r"```python\n(.*?)```", (SOURCE / page).read_text(), re.S)


def run_as_a_script(tmp_path, page, names):
    """Runs the page's blocks, but the shipped example, as one script file
    in a fresh interpreter; the values of `names` it leaves, as JSON."""
    blocks = [block for block in python_blocks(page) if block != EXAMPLE.read_text()]
    script = tmp_path / "page.py"
    script.write_text("\n".join(blocks))
    # The script runs as __main__; only then are the values read.
    report = ("import json, runpy, sys\n"
              "names = runpy.run_path(sys.argv[1], run_name='__main__')\n"
              "shown = lambda value: {'len': len(value)} if hasattr(value, 'shape') else repr(value)\n"
              f"print(json.dumps({{name: names[name] for name in {names!r}}}, default=shown))\n")
    run = subprocess.run([sys.executable, "-c", report, str(script)], capture_output=True, text=True,
                         cwd=tmp_path, timeout=1200)
    assert run.returncode == 0, run.stderr
    return json.loads(run.stdout.splitlines()[-1])


def pages_with_python():
    return ["README.md"] + sorted(f"docs/{p.name}" for p in (SOURCE / "docs").glob("*.md") if python_blocks(p))


def test_every_page_with_python_is_run_here():
    assert pages_with_python() == ["README.md", "docs/plots.md", "docs/python.md"]


def test_the_walkthrough_runs_as_a_plain_script(tmp_path):
    names = run_as_a_script(tmp_path, "docs/python.md", ["sim", "fractions", "last", "droplet"])
    assert names["sim"].endswith("at sweep 3000")
    assert [sweep for sweep, _ in names["fractions"]] == [2250, 2500, 2750, 3000]
    assert sorted(p.name for p in tmp_path.iterdir()) == [
        "droplet-lattice.png", "droplet.mp4", "droplet.png", "frames", "k-scan.png", "page.py"]
    # Sweep 0 and the 22 sweeps of log:10 up to 300.
    assert len(list((tmp_path / "frames").iterdir())) == 23
    assert names["last"] == {"len": 40}


def test_the_readmes_python_runs_as_a_plain_script(tmp_path):
    names = run_as_a_script(tmp_path, "README.md", ["sim", "table"])
    assert names["sim"].endswith("at sweep 2000") and names["table"] == {"len": 80}
    assert (tmp_path / "scan.png").read_bytes().startswith(b"\x89PNG")


def test_the_plots_pages_python_runs_as_a_plain_script(tmp_path):
    run_as_a_script(tmp_path, "docs/plots.md", ["table"])
    assert (tmp_path / "coarsening-python.png").read_bytes().startswith(b"\x89PNG")


def test_the_manual_shows_the_example_it_names_and_it_draws_its_picture(tmp_path):
    assert EXAMPLE.read_text() in python_blocks("docs/python.md")
    picture = tmp_path / "study.png"
    run = subprocess.run([sys.executable, str(EXAMPLE), str(picture)], capture_output=True, text=True, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert picture.read_bytes().startswith(b"\x89PNG")
    assert "80 scan rows" in run.stdout
    assert sorted(p.name for p in tmp_path.iterdir()) == ["study.png"]
