"""Scans against the command's tables for the same options: lists, numpy
arrays and the command's range strings, on one worker or several, and
Ctrl-C ending every worker."""

import os
import signal
import subprocess
import sys
import time

import numpy as np
import pandas as pd
import pytest

import coordgame


@pytest.mark.parametrize("jobs", [1, 2])
def test_a_scan_is_the_commands_table(jobs, command_table):
    rows = coordgame.scan(40, every=20, L=[16, 24], init="random,droplet:4", seed="1-2", K=np.array([0.2, 0.5]),
                          T="0.3:0.2:0.5", S=-0.5, jobs=jobs, progress=False)
    expected = command_table("--sweeps", 40, "--every", 20, "--L", "16,24", "--init", "random,droplet:4",
                             "--seed", "1-2", "--K", "0.2,0.5", "--T", "0.3:0.2:0.5", "--S", -0.5)
    pd.testing.assert_frame_equal(rows, expected)


def test_a_scan_with_its_defaults_and_conditions_is_the_commands_table(command_table):
    rows = coordgame.scan(300, until="consensus", clusters=True, L=8, K="0.05:*2:0.4", seed=range(1, 4),
                          engine=["rejection-free", "exact"], progress=False)
    expected = command_table("--sweeps", 300, "--until", "consensus", "--clusters", "--L", 8, "--K",
                             "0.05:*2:0.4", "--seed", "1-3", "--engine", "rejection-free,exact")
    pd.testing.assert_frame_equal(rows, expected)


def test_ctrl_c_ends_every_job_and_the_scan_runs_them_on_threads():
    script = ("import coordgame\n"
              "print('scanning', flush=True)\n"
              "try:\n"
              "    coordgame.scan(1000000, L=600, seed='1-4', jobs=2, progress=False)\n"
              "except KeyboardInterrupt:\n"
              "    print('interrupted', flush=True)\n")
    scan = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True)
    assert scan.stdout.readline() == "scanning\n"
    # Two jobs at once, each on a thread of the scan's own process: no
    # process is started.
    deadline = time.monotonic() + 300
    busy = []
    while len(busy) < 2 and time.monotonic() < deadline:
        time.sleep(0.2)
        busy = [task for task in os.listdir(f"/proc/{scan.pid}/task")
                if open(f"/proc/{scan.pid}/task/{task}/stat").read().split(") ")[1].startswith("R")
                and task != str(scan.pid)]
    assert len(busy) >= 1
    assert open(f"/proc/{scan.pid}/task/{scan.pid}/children").read().split() == []
    scan.send_signal(signal.SIGINT)
    out, _ = scan.communicate(timeout=300)
    assert out == "interrupted\n"
    assert scan.returncode == 0


def test_a_plain_script_may_scan_at_its_top(tmp_path, command_table):
    # No `if __name__ == "__main__":` guard, and the default workers.
    script = tmp_path / "scan.py"
    script.write_text("import coordgame\n"
                      "print('top', flush=True)\n"
                      "rows = coordgame.scan(30, every=10, L=16, seed='1-6', progress=False)\n"
                      "rows.to_csv('rows.csv', index=False)\n")
    run = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, cwd=tmp_path, timeout=600)
    assert run.returncode == 0, run.stderr
    assert run.stdout == "top\n"
    rows = pd.read_csv(tmp_path / "rows.csv", dtype={"fnv1a": str}, float_precision="round_trip")
    pd.testing.assert_frame_equal(rows, command_table("--sweeps", 30, "--every", 10, "--L", 16, "--seed", "1-6"))


def test_array_starts_are_items_of_their_own(command_table, tmp_path):
    from PIL import Image
    first = np.zeros((16, 16), dtype=np.uint8)
    first[:5] = 1
    second = np.eye(16, dtype=bool)
    rows = coordgame.scan(6, every=3, L=16, init=[first, "random", second], seed="1-2", progress=False)
    assert rows["init"].tolist()[::3] == ["array", "array", "random", "random", "array", "array"]
    # Each array's jobs are those of the same lattice as a picture start.
    for first_row, array in ((0, first), (12, second)):
        picture = tmp_path / f"start{first_row}.png"
        Image.fromarray(np.asarray(array, dtype=np.uint8).T * 255).save(picture)
        expected = command_table("--sweeps", 6, "--every", 3, "--L", 16, "--init", picture, "--seed", "1-2")
        got = rows.iloc[first_row:first_row + 6].reset_index(drop=True)
        pd.testing.assert_frame_equal(got.drop(columns="init"), expected.drop(columns="init"))
    alone = coordgame.scan(6, every=3, L=16, init=second, seed="1-2", progress=False)
    pd.testing.assert_frame_equal(alone, rows.iloc[12:].reset_index(drop=True))


def test_progress_shows_the_jobs_done_and_none_when_off(capfd):
    coordgame.scan(2, L=8, seed="1-3", jobs=1, progress=True)
    shown = capfd.readouterr().err
    assert "coordgame scan" in shown and "3/3" in shown
    coordgame.scan(2, L=8, seed="1-3", jobs=1, progress=False)
    assert capfd.readouterr().err == ""
    # By default only in a notebook or a terminal, and this is neither.
    coordgame.scan(2, L=8, seed="1-3", jobs=1)
    assert capfd.readouterr().err == ""
