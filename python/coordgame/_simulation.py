"""One simulation of the coordination game, as an object.

A Simulation holds the compiled module's Job (the whole state of the run,
its rows in parts, one a call of run) and its parameters as given, in
``_parameters``: one entry for each axis of a job, in the order of the
constructor's keywords, each also a read-only attribute.
"""

import itertools
import os
import stat
import threading

import numpy as np

from . import _coordgame, _frames, _show, _values

# The parameters of a job, in the order of the constructor's keywords.
_PARAMETERS = ("L", "seed", "K", "T", "S", "init", "engine", "rule")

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

    Parameters (each also a read-only attribute: ``sim.K``)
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
    value the command refuses, TypeError for an argument of the wrong kind
    (a float, bool or string for L or seed, a string or bool for K, T or S;
    numpy numbers are numbers), and OSError for a picture that cannot be
    read.

    In a notebook a simulation shows itself as the picture of its whole
    lattice (``image`` has it as an array) beside its parameters, its sweep
    and its last row; ``run(..., live=True)`` keeps that picture up to date
    while it runs.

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
        side = _values.one("L", _coordgame.parse_sides("L", str(_values.whole("L", L))))
        parameters = {
            "L": side,
            "seed": _values.one("seed", _coordgame.parse_seeds("seed", str(_values.whole("seed", seed)))),
            "K": _values.one("K", _coordgame.parse_reals("K", _values.real_text("K", K), True)),
            "T": _values.one("T", _coordgame.parse_reals("T", _values.real_text("T", T), False)),
            "S": _values.one("S", _coordgame.parse_reals("S", _values.real_text("S", S), False)),
        }
        given = None
        if isinstance(init, str):
            parameters["init"], kind = _values.one("init", _coordgame.parse_starts("init", init))
            if kind == "picture":
                given = _values.picture_start(parameters["init"], side)
        elif hasattr(init, "dtype") and hasattr(init, "ndim"):
            given = _values.array_start(init, side)
            parameters["init"] = "array"
        else:
            raise TypeError(f"init must be a string or a 2-D numpy array, not {type(init).__name__}")
        parameters["engine"] = _values.one("engine", _coordgame.parse_engines("engine",
                                                                              _values.text("engine", engine)))
        parameters["rule"] = _values.one("rule", _coordgame.parse_rules("rule", _values.text("rule", rule)))
        self._parameters = {name: parameters[name] for name in _PARAMETERS}
        self._job = self._make_job(given, True)

    def _make_job(self, given, start):
        p = self._parameters
        return _coordgame.Job(p["L"], p["seed"], p["K"], p["T"], p["S"], p["init"], given, start, p["engine"],
                              p["rule"])

    def _job_values(self):
        return dict(self._parameters)

    def run(self, sweeps, every=None, until=None, clusters=False, *, progress=None, live=False, on_row=None,
            frames=None, frame_every=None):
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
        progress : bool, optional
            A bar of the sweeps done (tqdm's; a widget where ipywidgets
            renders): None, the default, shows one in a notebook or a
            terminal and none otherwise; True always; False never.
        live : bool
            In a notebook, show the lattice when the run starts, keep that
            picture up to date about twice a second, and show the last sweep
            when it ends. Outside an IPython kernel it warns once and shows
            nothing.
        on_row : callable, optional
            Called as ``on_row(row)`` with each row as it is made, a dict of
            the command's columns (as ``row()`` gives): the hook for a live
            plot or an observable of one's own. It may read the simulation
            (its ``lattice``, ``rows``, a pickle). An exception it raises
            ends the run at that sweep and is raised by ``run``; the
            simulation stays usable there.
        frames : str or path, optional
            A folder (made where missing) to write the lattice into as the
            command's ``--frames`` does: ``sweep-NNNNNN.png`` at sweep 0 and
            after the sweeps `frame_every` names (by default those of
            `every`, or without `every` the last sweep of this call), the
            digits those of the last sweep, at least six. OSError naming the
            file when one cannot be written; the run ends at that sweep.
        frame_every : int or str, optional
            As `every`, for the frames.

        Ctrl-C (KeyboardInterrupt) ends the call within a second, at a sweep
        boundary; the simulation stays usable at the sweep it reached, and
        the rows made before are in ``rows``. The GIL is released meanwhile,
        and taken only to call back into Python.
        """
        count = _values.sweeps_count("sweeps", sweeps)
        every = _values.schedule("every", every)
        until = _values.until(until)
        clusters = _values.flag("clusters", clusters)
        live = _values.flag("live", live)
        show_bar = _show.wants_progress(progress)
        if on_row is not None and not callable(on_row):
            raise TypeError(f"on_row must be a function of one row, not {type(on_row).__name__}")
        frame_every = _values.schedule("frame_every", frame_every)
        start = self._job.sweep
        last = start + count
        if last > _values.LAST_SWEEP:
            raise ValueError(f"sweeps {count} would take the simulation past sweep {_values.LAST_SWEEP}")
        if frames is None:
            if frame_every is not None:
                raise ValueError("frame_every needs frames=FOLDER")
        else:
            frames = _values.writable_folder("frames", frames)
            frame_every = frame_every or every or str(max(last, 1))
        prefix = _frames.row_prefix(self._parameters) if on_row is not None else {}

        bar = _show.progress_bar(count, "sweep", "coordgame run") if show_bar else None
        view = _show.LiveView(self) if live else None

        def tick(sweep):
            if bar is not None:
                bar.update(sweep - start - bar.n)
            if view is not None:
                view.tick()

        try:
            _, part = self._job.run(last, every, until, clusters, None, on_row, prefix,
                                    tick if bar is not None or view is not None else None, frames, frame_every,
                                    _coordgame.frame_digits(last))
        finally:
            if bar is not None:
                bar.update(self._job.sweep - start - bar.n)
                bar.close()
            if view is not None:
                view.show()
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

    def row(self, clusters=False):
        """The row of the lattice now as a dict of the command's columns."""
        rows = self._job.row(_values.flag("clusters", clusters))
        table = _frames.table([_frames.job_columns(self._job_values(), rows)])
        first = table.iloc[0]
        return {name: value.item() if isinstance(value, np.generic) else value for name, value in first.items()}

    def image(self, scale=None):
        """The lattice as the picture a notebook shows: a uint8 array of
        shape (rows, columns, 3), strategy 0 black and 1 white, x across and
        y down. With `scale`, each site is a square of that many pixels
        across; by default a small lattice is scaled up by a whole factor to
        at least 300 pixels and one wider than 1024 sites reduced, each pixel
        then the grey of the share of 1s in its block of sites."""
        if scale is None:
            scale = 0
        else:
            scale = _values.whole("scale", scale)
            if scale < 1:
                raise ValueError(f"scale must be at least 1, not {scale}")
            if scale * self.L > _coordgame.most_shown_width:
                raise ValueError(f"scale {scale} would make a picture of {scale * self.L} pixels across; "
                                 f"at most {_coordgame.most_shown_width}")
        grey = self._job.shown(scale, False)
        return np.repeat(grey[:, :, np.newaxis], 3, axis=2)

    def _repr_png_(self):
        return self._job.shown(0, True)

    def _repr_html_(self):
        return _show.html_of(self, self._job.shown(0, True))

    def save_image(self, path):
        """Saves the lattice now as an L x L PNG picture, as the command's
        ``--image`` does: black 0, white 1, x across. The name must end in
        .png; only a regular file is replaced, and the picture appears under
        its name only once whole. OSError naming the path when it cannot be
        written."""
        path = os.fspath(path)
        if not isinstance(path, str) or not path.lower().endswith(".png"):
            raise ValueError(f"path needs a file name ending in .png, not {path!r}")
        try:
            mode = os.stat(path).st_mode
        except FileNotFoundError:
            mode = None
        except OSError as error:
            raise OSError(error.errno, error.strerror, path) from None
        if mode is not None and not stat.S_ISREG(mode):
            raise OSError(f"cannot write image '{path}': not a regular file")
        picture = self._job.picture()
        folder = os.path.dirname(path) or "."
        temporary = None
        try:
            # Under a name of its own, with a new file's permissions, as the
            # command's pictures get.
            for attempt in itertools.count():
                name = os.path.join(folder, f".coordgame-{os.getpid()}-{threading.get_ident()}-{attempt}.tmp")
                try:
                    fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
                except FileExistsError:
                    continue
                temporary = name
                break
            with os.fdopen(fd, "wb") as file:
                file.write(picture)
            os.replace(temporary, path)
            temporary = None
        except OSError as error:
            raise OSError(error.errno, error.strerror, path) from None
        finally:
            if temporary is not None and os.path.lexists(temporary):
                os.unlink(temporary)

    def __repr__(self):
        values = ", ".join(f"{name}={value!r}" for name, value in self._parameters.items())
        return f"Simulation({values}) at sweep {self.sweep}"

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
        self._parameters = {name: state["job"][name] for name in _PARAMETERS}
        self._job = self._make_job(None, False)
        # Refused (ValueError) when the state is not one of this job; the
        # object then holds no state, and every use of it says so.
        self._job.restore(state["state"], state["rows_given"], state["parts"])


def _parameter(name):
    return property(lambda self: self._parameters[name], doc=f"The simulation's {name}, as given (read-only).")


for _name in _PARAMETERS:
    setattr(Simulation, _name, _parameter(_name))
del _name
