"""What the tests of the Python package share: the command's own tables to
compare with, read as the package says they read."""

import io
import os
import subprocess

import pandas as pd
import pytest

HEADLESS = os.environ.get("COORDGAME_HEADLESS", "coordgame-headless")


def command(*args, env=None):
    """Runs coordgame-headless with `args`; its standard output as bytes."""
    run = subprocess.run([HEADLESS, *map(str, args)], capture_output=True, env=env, check=False)
    assert run.returncode == 0, run.stderr.decode()
    return run.stdout


def read_table(data):
    return pd.read_csv(io.BytesIO(data), dtype={"fnv1a": str}, float_precision="round_trip")


@pytest.fixture
def command_table():
    """The command's table for `args`, as a DataFrame."""
    return lambda *args: read_table(command(*args))
