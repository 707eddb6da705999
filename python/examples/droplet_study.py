#!/usr/bin/env python3
"""A small study with the coordgame package, drawn in one picture (the one
in docs/python.md): a droplet of 1s shrinking in a sea of 0s, its rows at
log-spaced sweeps, its lattice as the notebook shows it, an observable of
our own worked out from each row as it is made, and a scan over the noise K
with the mean over seeds.

usage: droplet_study.py [PICTURE]
       (writes the picture to PICTURE; without it, shows it in a window)
"""

import sys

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


# A droplet of radius 30 on a 128 x 128 lattice, where 0 is favoured
# (T > 1 + S), at noise K = 0.3; a row at every tenth of a decade, and our
# own observable at each.
sim = coordgame.Simulation(L=128, init="droplet:30", K=0.3, T=0.6, S=-0.5)
start = sim.image()
aligned = []
rows = sim.run(2000, every="log:10", on_row=lambda row: aligned.append(aligned_fraction(sim.lattice)))

# The noise against the fraction of 1s after 300 sweeps from the random
# start, four seeds each, on two threads.
scan = coordgame.scan(300, L=48, K="0.1:0.1:1", T=0.6, S=-0.5, seed="1-4", jobs=2, progress=False)
last = scan[scan["sweep"] == 300].assign(fraction=lambda t: t["ones"] / t["L"] ** 2)
by_k = last.groupby("K")["fraction"].agg(["mean", "sem"])

figure, axes = plt.subplots(2, 2, figsize=(10, 8.5))
gap = np.full((start.shape[0], 12, 3), 128, dtype=np.uint8)
axes[0, 0].imshow(np.hstack([start, gap, sim.image()]))
axes[0, 0].set_title(f"the lattice at sweep 0 and {sim.sweep} (sim.image())")
axes[0, 0].axis("off")
axes[0, 1].loglog(rows["sweep"].clip(lower=1), rows["ones"], "o-", markersize=3)
axes[0, 1].set_xlabel("sweep")
axes[0, 1].set_ylabel("sites holding 1")
axes[0, 1].set_title("the droplet's area, rows every='log:10'")
axes[1, 0].semilogx(rows["sweep"].clip(lower=1), aligned, "o-", markersize=3, label="neighbours all agree")
axes[1, 0].semilogx(rows["sweep"].clip(lower=1), 1 - rows["interfaces"] / (2 * 128**2), "--",
                    label="1 - interface density")
axes[1, 0].set_xlabel("sweep")
axes[1, 0].set_ylabel("fraction of sites")
axes[1, 0].set_title("our own observable, from on_row")
axes[1, 0].legend()
axes[1, 1].errorbar(by_k.index, by_k["mean"], yerr=by_k["sem"], fmt="o-", capsize=3)
axes[1, 1].set_xlabel("K")
axes[1, 1].set_ylabel("fraction of 1s after 300 sweeps")
axes[1, 1].set_title("a scan over K, mean of four seeds")
figure.suptitle(f"coordgame {coordgame.__version__}: T = 0.6, S = -0.5")
figure.tight_layout()
if len(sys.argv) > 1:
    figure.savefig(sys.argv[1], dpi=80)
    print(f"{sys.argv[1]}: {len(rows)} rows, {len(scan)} scan rows")
else:
    plt.show()
