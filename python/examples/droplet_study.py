#!/usr/bin/env python3
"""A small study with the coordgame package, drawn in one picture (the one
in docs/python.md): a droplet of 1s shrinking in a sea of 0s, its rows at
log-spaced sweeps, the lattice as a numpy array, an observable of our own
computed from it, and a scan over the noise K with the mean over seeds.

usage: droplet_study.py [PICTURE]     (default: droplet-study.png here)
"""

import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np

import coordgame


def aligned_fraction(lattice):
    """The fraction of sites whose four neighbours all hold their strategy:
    an observable the command does not have, from the lattice itself."""
    same = np.ones(lattice.shape, dtype=bool)
    for axis in (0, 1):
        for shift in (1, -1):
            same &= np.roll(lattice, shift, axis=axis) == lattice
    return same.mean()


def main(picture):
    # A droplet of radius 30 on a 128 x 128 lattice, where 0 is favoured
    # (T > 1 + S), at noise K = 0.3.
    sim = coordgame.Simulation(L=128, init="droplet:30", K=0.3, T=0.6, S=-0.5)
    start = sim.lattice
    aligned = [(0, aligned_fraction(start))]
    for _ in range(8):
        sim.run(250)
        aligned.append((sim.sweep, aligned_fraction(sim.lattice)))
    rows = sim.rows
    # The same droplet again, with a row at every tenth of a decade.
    again = coordgame.Simulation(L=128, init="droplet:30", K=0.3, T=0.6, S=-0.5)
    decades = again.run(2000, every="log:10")

    # The noise against the fraction of 1s after 300 sweeps from the random
    # start, four seeds each, on two workers.
    scan = coordgame.scan(300, L=48, K="0.1:0.1:1", T=0.6, S=-0.5, seed="1-4", jobs=2, progress=False)
    last = scan[scan["sweep"] == 300].assign(fraction=lambda t: t["ones"] / t["L"] ** 2)
    by_k = last.groupby("K")["fraction"].agg(["mean", "sem"])

    figure, axes = plt.subplots(2, 2, figsize=(10, 8.5))
    axes[0, 0].imshow(np.hstack([start.T, np.full((128, 4), 0.5), sim.lattice.T]), cmap="gray", vmin=0, vmax=1)
    axes[0, 0].set_title(f"the lattice at sweep 0 and {sim.sweep} (sim.lattice.T)")
    axes[0, 0].axis("off")
    axes[0, 1].loglog(decades["sweep"].clip(lower=1), decades["ones"], "o-", markersize=3)
    axes[0, 1].set_xlabel("sweep")
    axes[0, 1].set_ylabel("sites holding 1")
    axes[0, 1].set_title("the droplet's area, rows every='log:10'")
    sweeps, fractions = zip(*aligned)
    axes[1, 0].plot(sweeps, fractions, "o-")
    axes[1, 0].plot(rows["sweep"], 1 - rows["interfaces"] / (2 * 128**2), "--", label="1 - interface density")
    axes[1, 0].set_xlabel("sweep")
    axes[1, 0].set_ylabel("fraction of sites")
    axes[1, 0].set_title("sites whose neighbours all agree (our own observable)")
    axes[1, 0].legend()
    axes[1, 1].errorbar(by_k.index, by_k["mean"], yerr=by_k["sem"], fmt="o-", capsize=3)
    axes[1, 1].set_xlabel("K")
    axes[1, 1].set_ylabel("fraction of 1s after 300 sweeps")
    axes[1, 1].set_title("a scan over K, mean of four seeds")
    figure.suptitle(f"coordgame {coordgame.__version__}: T = 0.6, S = -0.5")
    figure.tight_layout()
    figure.savefig(picture, dpi=80)
    print(f"{picture}: {len(rows)} rows, {len(decades)} log rows, {len(scan)} scan rows")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "droplet-study.png")
