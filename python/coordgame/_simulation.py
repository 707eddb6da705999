"""One simulation of the coordination game, as an object."""

import os
import stat
import tempfile

import numpy as np

from . import _coordgame, _frames, _values

# What a pickle of a Simulation holds, and in which layout; a pickle of
# another version or layout is refused. Layout 2: the saved state names its
# job, and the rows are taken at the same sweep as the state.
_PICKLE_LAYOUT = 2


class Simulation:
    """One run of the coordination game on an L x L periodic lattice, made a
    call at a time, exactly as ``coordgame-headless`` makes it.

    Every player plays the 2 x 2 game with payoffs R = 1 (1 against 1),
    P = 0 (0 against 0), T (0 against 1) and S (1 against 0) against its four
    nearest neighbours, and changes strategy by its rule (Glauber dynamics or
    pairwise comparison) at noise K.
    A sweep is L x L random sequential updates. The same arguments give the
    same rows as the command, bit for bit, on every machine.

    Parameters (each as the command takes it: a number or a string)
    ----------
    L : int
        The side of the lattice, 8 to 4096 (the window's is 600).
    seed : int
        The generator's seed, 1 to 2147483646.
    K : float
        The noise, finite and >= 0; 0 is the zero-noise limit (a change
        that gains is always taken, one that loses never, one that neither
        gains nor loses half the time).
    T, S : float
        The payoffs of 0 against 1 and of 1 against 0, finite.
    init : str or numpy.ndarray
        How the lattice starts: ``"random"`` (the window's start),
        ``"density:P"``, ``"droplet:R"``, ``"stripe:W"``, the path of an
        L x L PNG picture of pure black (0) and white (1), or a 2-D array of
        L x L zeros and ones of any integer or bool dtype, indexed ``[x, y]``
        as the lattice is (``imshow(sim.lattice.T)`` looks like the
        command's ``--image``). A picture or an array starts as a picture
        start does: the L x L draws of the random start are made and
        discarded. An array's rows say ``array`` in the ``init`` column.
    engine : str
        ``"exact"`` (the window's sweep, bit for bit) or ``"rejection-free"``:
        the same dynamics in law, drawing only the updates that switch, so
        far faster where few sites switch (late in a run, at low noise). Both
        make the same start; after it, the rejection-free engine draws from a
        generator of its own, so its trajectory differs from the exact
        engine's for the same seed.
    rule : str
        ``"glauber"`` (the window's: a site weighs its own two strategies, a
        logit best response) or ``"fermi"`` (pairwise comparison: a site
        compares its payoff with a random neighbour's and takes the
        neighbour's strategy with the Fermi probability of the difference).

    Raises ValueError (with the command's message, naming the keyword) for a
    value the command refuses, TypeError for an argument of the wrong type,
    and OSError for a picture that cannot be read.

    Each simulation holds the whole state of its run, so any number live in
    one process and run at once on different threads (``run`` releases the
    GIL), each giving the rows it gives alone. While one thread runs a
    simulation, another may read its ``sweep``, ``rows`` and ``lattice`` or
    pickle it, and sees it as it stood after its last whole sweep; a second
    ``run`` of it meanwhile raises RuntimeError. ``copy.deepcopy`` and
    ``pickle`` give a simulation that continues to the same rows; a pickle
    holds what the simulation is, and is refused by an edited one.

    Examples
    --------
    >>> sim = coordgame.Simulation(L=64, init="droplet:20", K=0.3)
    >>> rows = sim.run(1000, every="log:10")
    >>> sim.lattice.shape
    (64, 64)
    """

    def __init__(self, L=600, seed=2593, K=0.2, T=0.5, S=-0.5, init="random", engine="exact", rule="glauber"):
        self._L = _values.one("L", _coordgame.parse_sides("L", _values.text_of("L", L)))
        self._seed = _values.one("seed", _coordgame.parse_seeds("seed", _values.text_of("seed", seed)))
        self._K = _values.one("K", _coordgame.parse_reals("K", _values.text_of("K", K), True))
        self._T = _values.one("T", _coordgame.parse_reals("T", _values.text_of("T", T), False))
        self._S = _values.one("S", _coordgame.parse_reals("S", _values.text_of("S", S), False))
        self._engine = _values.one("engine", _coordgame.parse_engines("engine", _values.text_of("engine", engine)))
        self._rule = _values.one("rule", _coordgame.parse_rules("rule", _values.text_of("rule", rule)))
        given = None
        if isinstance(init, str):
            self._init, kind = _values.one("init", _coordgame.parse_starts("init", init))
            if kind == "picture":
                given = _values.picture_start(self._init, self._L)
        elif hasattr(init, "dtype") and hasattr(init, "ndim"):
            given = _values.array_start(init, self._L)
            self._init = "array"
        else:
            raise TypeError(f"init must be a string or a 2-D numpy array, not {type(init).__name__}")
        self._job = _coordgame.Job(self._L, self._seed, self._K, self._T, self._S, self._init, given, True,
                                   self._engine, self._rule)

    def _job_values(self):
        return {"L": self._L, "seed": self._seed, "init": self._init, "engine": self._engine, "rule": self._rule,
                "K": self._K, "T": self._T, "S": self._S}

    def run(self, sweeps, every=None, until=None, clusters=False):
        """Performs up to `sweeps` more sweeps and returns their rows as a
        DataFrame with the command's columns, in its order, with its values.

        The first call's rows start with the row of sweep 0, and every call
        ends with a row of the sweep it stopped at; ``run(0)`` gives only the
        row of sweep 0 (or no row after the first call).

        Parameters
        ----------
        sweeps : int
            How many more sweeps at most.
        every : int or str, optional
            A row after every K-th sweep, or ``"log:N"``: rows after the
            sweeps floor(10^(k/N) + 0.5), k = 0, 1, 2, ..., N a decade. Counted
            from the simulation's sweep 0, so that ``run(a)`` then ``run(b)``
            give the rows of one run of a + b sweeps, and a row after sweep a
            besides. None: no row between the first and the last.
        until : str, optional
            ``"consensus"``: stop at the first sweep (after sweep 0 and after
            the sweep this call starts from) where every site holds one
            strategy; ``"majority:F"``: where the more common strategy holds
            at least the fraction F of the sites (0.5 < F <= 1). A later call
            continues from there.
        clusters : bool
            Add the columns ``clusters`` (the domains of one strategy,
            connected through nearest neighbours on the torus) and
            ``largest_cluster`` (the sites of the largest).

        Ctrl-C (KeyboardInterrupt) ends the call within a second, at a sweep
        boundary; the simulation stays usable at the sweep it reached, and
        the rows made before are in ``rows``. The GIL is released meanwhile.
        """
        count = _values.sweeps_count("sweeps", sweeps)
        every = _values.schedule("every", every)
        until = _values.until(until)
        clusters = _values.flag("clusters", clusters)
        if self._job.sweep + count > _values.LAST_SWEEP:
            raise ValueError(f"sweeps {count} would take the simulation past sweep {_values.LAST_SWEEP}")
        _, part = self._job.run(self._job.sweep + count, every, until, clusters)
        return self._table(self._job.parts(part))

    def _table(self, parts):
        values = self._job_values()
        return _frames.table([_frames.job_columns(values, part) for part in parts if len(part["sweep"]) > 0])

    @property
    def rows(self):
        """Every row the calls of ``run`` gave so far, an interrupted call's
        included, as one DataFrame."""
        return self._table(self._job.parts(0))

    @property
    def lattice(self):
        """A fresh read-only uint8 array of the strategies now, indexed
        [x, y]."""
        return self._job.lattice()

    @property
    def sweep(self):
        """The sweeps done so far."""
        return self._job.sweep

    @property
    def L(self):
        """The side of the lattice."""
        return self._L

    @property
    def rule(self):
        """The update rule: "glauber" or "fermi"."""
        return self._rule

    def row(self, clusters=False):
        """The row of the lattice now as a dict of the command's columns."""
        rows = self._job.row(_values.flag("clusters", clusters))
        table = _frames.table([_frames.job_columns(self._job_values(), rows)])
        first = table.iloc[0]
        return {name: value.item() if isinstance(value, np.generic) else value for name, value in first.items()}

    def save_image(self, path):
        """Saves the lattice now as an L x L PNG picture, as the command's
        ``--image`` does: black 0, white 1, x across. The name must end in
        .png; only a regular file is replaced, and the picture appears under
        its name only once whole. OSError when it cannot be written."""
        path = os.fspath(path)
        if not isinstance(path, str) or not path.lower().endswith(".png"):
            raise ValueError(f"path needs a file name ending in .png, not {path!r}")
        try:
            mode = os.stat(path).st_mode
        except FileNotFoundError:
            mode = None
        if mode is not None and not stat.S_ISREG(mode):
            raise OSError(f"cannot write image '{path}': not a regular file")
        picture = self._job.picture()
        folder = os.path.dirname(path) or "."
        fd, temporary = tempfile.mkstemp(prefix=".coordgame-", suffix=".tmp", dir=folder)
        try:
            with os.fdopen(fd, "wb") as file:
                file.write(picture)
            os.replace(temporary, path)
        except BaseException:
            os.unlink(temporary)
            raise

    def __repr__(self):
        return (f"Simulation(L={self._L}, seed={self._seed}, K={self._K!r}, T={self._T!r}, S={self._S!r}, "
                f"init={self._init!r}, engine={self._engine!r}, rule={self._rule!r}) at sweep {self.sweep}")

    def __getstate__(self):
        # The state, the rows and whether the last sweep's rows were given,
        # all taken at one sweep boundary.
        saved, parts, rows_given = self._job.snapshot()
        return {"coordgame": _coordgame.version, "layout": _PICKLE_LAYOUT, "job": self._job_values(),
                "state": saved, "rows_given": rows_given, "parts": parts}

    def __setstate__(self, state):
        made = state.get("coordgame") if isinstance(state, dict) else None
        layout = state.get("layout") if isinstance(state, dict) else None
        if made != _coordgame.version or layout != _PICKLE_LAYOUT:
            raise ValueError(f"this Simulation was saved by coordgame {made or 'of another kind'} in pickle layout "
                             f"{layout}, and this is coordgame {_coordgame.version}, which reads layout "
                             f"{_PICKLE_LAYOUT}: it cannot be restored")
        job = state["job"]
        self._L, self._seed, self._init, self._engine = job["L"], job["seed"], job["init"], job["engine"]
        self._rule = job["rule"]
        self._K, self._T, self._S = job["K"], job["T"], job["S"]
        self._job = _coordgame.Job(self._L, self._seed, self._K, self._T, self._S, self._init, None, False,
                                   self._engine, self._rule)
        # Refused (ValueError) when the state is not one of this job; the
        # object then holds no state, and every use of it says so.
        self._job.restore(state["state"], state["rows_given"], state["parts"])
