"""Rows as pandas DataFrames, equal to the command's CSV table read with
``pandas.read_csv(f, dtype={"fnv1a": str}, float_precision="round_trip")``.

A CSV reader takes a column whose every value is written as a whole number
for integers; K, T, S and mean_payoff are written in their shortest form, so
those columns are float64, or int64 where every value of the table is
written without a point or an exponent, as the reader would make them.
"""

import numpy as np
import pandas as pd

from . import _coordgame

COLUMNS = ["seed", "L", "init", "engine", "rule", "K", "T", "S", "sweep", "ones", "visible_ones", "interfaces", "mean_payoff",
           "clusters", "largest_cluster", "fnv1a"]
_INTEGERS = ["seed", "L", "sweep", "ones", "visible_ones", "interfaces", "clusters", "largest_cluster"]
_REALS = ["K", "T", "S", "mean_payoff"]


def _kind(name):
    return "integer" if name in _INTEGERS else "real" if name in _REALS else "text"


def job_columns(job, rows):
    """One job's rows (the columns the compiled part gives) with the job's
    own columns before them; `job` maps each of the job's columns (seed, L,
    init, engine, K, T, S, ...) to its value."""
    n = len(rows["sweep"])
    dtypes = {"integer": np.int64, "real": np.float64, "text": object}
    columns = {name: np.full(n, job[name], dtype=dtypes[_kind(name)]) for name in COLUMNS if name in job}
    for name, values in rows.items():
        columns[name] = np.asarray(values, dtype=object) if name == "fnv1a" else values
    return columns


def row_prefix(job):
    """The job's own columns as the first entries of a row's dict, in the
    table's order, each of the type its column has in a table of that job
    alone: a real printed as a whole number is an int."""
    prefix = {}
    for name in COLUMNS:
        if name not in job:
            continue
        value = job[name]
        if _kind(name) == "integer":
            value = int(value)
        elif _kind(name) == "real":
            value = float(value)
            if _coordgame.print_as_integers(np.array([value])):
                value = int(value)
        prefix[name] = value
    return prefix


def table(parts):
    """One DataFrame of several jobs' columns, in the command's column order."""
    if not parts:
        parts = [job_columns({"seed": 0, "L": 0, "init": "", "engine": "", "rule": "", "K": 0.0, "T": 0.0, "S": 0.0},
                             {"sweep": np.zeros(0, dtype=np.int64), "ones": np.zeros(0, dtype=np.int64),
                              "visible_ones": np.zeros(0, dtype=np.int64), "interfaces": np.zeros(0, dtype=np.int64),
                              "mean_payoff": np.zeros(0), "fnv1a": []})]
    names = [name for name in COLUMNS if any(name in part for part in parts)]
    columns = {}
    for name in names:
        pieces = [part[name] if name in part else np.full(len(part["sweep"]), np.nan) for part in parts]
        values = np.concatenate(pieces) if len(pieces) > 1 else np.asarray(pieces[0])
        if name in _REALS and len(values) > 0 and _coordgame.print_as_integers(values):
            values = values.astype(np.int64)
        elif name in _INTEGERS and all(name in part for part in parts):
            values = values.astype(np.int64)
        columns[name] = values
    return pd.DataFrame(columns, columns=names)
