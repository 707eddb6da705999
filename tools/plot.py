#!/usr/bin/python3
"""Plots a table written by coordgame-headless; USAGE says how."""

import os
import sys

SITES = 600 * 600
PAIRS = 2 * SITES
RUN = ["seed", "K", "T", "S"]
NEEDED = RUN + ["sweep", "ones", "interfaces"]
MAX_LEGEND = 24  # more runs than this get no legend


NAME = os.path.basename(sys.argv[0])
USAGE = f"""Usage: {NAME} TABLE.csv [PLOT.png]

Draws a table written by coordgame-headless as one PNG (by default
TABLE.png beside the table) with two panels: the fraction of sites holding
strategy 1 against sweeps, and the density of interfaces (neighbouring
pairs holding different strategies, out of 720000) against sweeps on
log-log axes. Each run, that is each seed, K, T and S, is one line
labelled by its parameters.

Options:
  --help   show this text

Needs Debian's python3-matplotlib and python3-pandas.

Exit status: 0 drawn; 2 bad usage, or a table that cannot be read or is
not one of coordgame-headless (no picture is written then)."""


def fail(message):
    print(f"{NAME}: {message}", file=sys.stderr)
    sys.exit(2)


def label(seed, k, t, s):
    return f"seed={seed} K={k!r} T={t!r} S={s!r}"


def main(argv):
    if len(argv) == 2 and argv[1] in ("-h", "--help"):
        print(USAGE)
        return 0
    if len(argv) not in (2, 3):
        print(f"{NAME}: TABLE.csv [PLOT.png] expected (see {NAME} --help)", file=sys.stderr)
        return 2
    # Loaded only for a plot, so that --help needs nothing beyond Python.
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import pandas as pd

    source = argv[1]
    target = argv[2] if len(argv) == 3 else source.rsplit(".", 1)[0] + ".png"
    try:
        table = pd.read_csv(source, dtype={"fnv1a": str})
    except (OSError, ValueError) as error:
        fail(f"cannot read {source}: {error}")
    missing = [column for column in NEEDED if column not in table.columns]
    if missing:
        fail(f"{source} lacks the columns {', '.join(missing)}")
    if table.empty:
        fail(f"{source} has no rows")

    figure, (fraction, density) = plt.subplots(1, 2, figsize=(14, 5), constrained_layout=True)
    runs = table.groupby(RUN, sort=False)
    for (seed, k, t, s), run in runs:
        run = run.sort_values("sweep")
        name = label(seed, k, t, s)
        (line,) = fraction.plot(run["sweep"], run["ones"] / SITES, label=name)
        # Sweep 0 and a lattice without interfaces have no place on log axes.
        later = run[(run["sweep"] > 0) & (run["interfaces"] > 0)]
        density.plot(later["sweep"], later["interfaces"] / PAIRS, color=line.get_color(), label=name)

    fraction.set(xlabel="sweeps", ylabel="fraction of sites holding 1", ylim=(0, 1),
                 title="Strategy 1")
    density.set(xlabel="sweeps", ylabel="interfaces per neighbouring pair", xscale="log",
                yscale="log", title="Interface density")
    for axes in (fraction, density):
        axes.grid(True, which="major", alpha=0.3)
    if runs.ngroups <= MAX_LEGEND:
        density.legend(fontsize="small", loc="upper left", bbox_to_anchor=(1.02, 1))
    try:
        figure.savefig(target, dpi=100)
    except OSError as error:
        fail(f"cannot write {target}: {error}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
