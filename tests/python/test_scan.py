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


def test_ctrl_c_ends_every_worker():
    script = ("import coordgame\n"
              "try:\n"
              "    coordgame.scan(1000000, L=600, seed='1-4', jobs=2, progress=False)\n"
              "except KeyboardInterrupt:\n"
              "    print('interrupted', flush=True)\n")
    scan = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 300
    children = []
    while len(children) < 2 and time.monotonic() < deadline:
        time.sleep(0.2)
        children = open(f"/proc/{scan.pid}/task/{scan.pid}/children").read().split()
    time.sleep(2)  # the workers have started their jobs
    children = open(f"/proc/{scan.pid}/task/{scan.pid}/children").read().split()
    scan.send_signal(signal.SIGINT)
    out, _ = scan.communicate(timeout=300)
    assert out == "interrupted\n"
    assert scan.returncode == 0
    # Every process the scan started ends with it.
    while time.monotonic() < deadline and any(os.path.exists(f"/proc/{child}") for child in children):
        time.sleep(0.1)
    assert not [child for child in children if os.path.exists(f"/proc/{child}")]


def test_progress_shows_the_jobs_done_and_none_when_off(capfd):
    coordgame.scan(2, L=8, seed="1-3", jobs=1)
    shown = capfd.readouterr().err
    assert "coordgame scan" in shown and "3/3" in shown
    coordgame.scan(2, L=8, seed="1-3", jobs=1, progress=False)
    assert capfd.readouterr().err == ""
