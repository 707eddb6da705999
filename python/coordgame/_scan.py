"""Scans: every combination of the axes, in the command's job order, on
threads of the calling process."""

import concurrent.futures
import os

from . import _coordgame, _frames, _show, _values


def _init_items(init):
    """The items of the init axis: each a string of the command's init list,
    or a 2-D array (an array start of its own)."""
    items = init if isinstance(init, (list, tuple)) else [init]
    texts = []
    arrays = []
    for item in items:
        if isinstance(item, str):
            texts.append(item)
            arrays.append(None)
        elif hasattr(item, "dtype") and hasattr(item, "ndim"):
            texts.append(None)
            arrays.append(item)
        else:
            raise TypeError(f"init must hold strings or 2-D numpy arrays, not {type(item).__name__}")
    return texts, arrays


def _given(job, arrays, cache):
    """The strategies of a job's picture or array start, made once for each
    start and side."""
    key = (job["item"], job["init"], job["L"])
    if key not in cache:
        if job["kind"] == "picture":
            cache[key] = _values.picture_start(job["init"], job["L"])
        elif job["kind"] == "array":
            cache[key] = _values.array_start(arrays[job["item"]], job["L"])
        else:
            cache[key] = None
    return cache[key]


def _run_job(job, given, sweeps, every, until, clusters, stop):
    run = _coordgame.Job(job["L"], job["seed"], job["K"], job["T"], job["S"], job["init"], given, True, job["engine"],
                         job["rule"])
    run.run(sweeps, every, until, clusters, stop)
    return run.parts(0)


def scan(sweeps, every=None, until=None, clusters=False, L=600, init="random", seed=2593, K=0.2, T=0.5, S=-0.5,
         engine="exact", rule="glauber", jobs=None, progress=None):
    """Runs every combination of the axes and returns one DataFrame, equal to
    the table ``coordgame-headless`` writes for the same options.

    Each job is the run of ``Simulation(L, seed, K, T, S, init, engine,
    rule)`` for `sweeps` sweeps with rows after sweep 0, by `every` (default:
    only the last sweep), and after the last. The jobs are numbered as nested
    loops with engine outermost, then rule, L, init, K, T, S, and seed
    innermost, each axis in the order given, and their rows come in that
    order.

    Parameters
    ----------
    sweeps, every, until, clusters
        As for ``Simulation.run``.
    L, init, seed, K, T, S, engine, rule
        Each one value, a list, a 1-D numpy array, or the command's list and
        range strings whole: ``"1-20"`` or ``"1-5,9"`` for seeds,
        ``"0.3:0.1:0.6"`` (each value worked out in decimal) or
        ``"0.05:*2:1"`` for reals, ``"density:0.1:0.2:0.5"`` for densities.
        init may also hold 2-D numpy arrays, each an array start of its own.
        The values of L and seed are whole numbers (ints or numpy integers),
        those of K, T and S numbers: another kind is a TypeError.
    jobs : int, optional
        Jobs run at once, each on a thread of this process, 1 to 256; the
        processors this process may use by default.
    progress : bool, optional
        A bar of the jobs done and the time left (tqdm's; a widget where
        ipywidgets renders): None, the default, shows one in a notebook or a
        terminal and none otherwise; True always; False never.

    Ctrl-C ends every job at its next sweep and raises KeyboardInterrupt.
    Every refused value raises ValueError (TypeError for a wrong kind) before
    any job starts. A plain script may call it at its top: no process is
    started.
    """
    count = _values.sweeps_count("sweeps", sweeps)
    every = _values.schedule("every", every)
    if every is None:
        every = _coordgame.default_every(count)
    until = _values.until(until)
    clusters = _values.flag("clusters", clusters)
    show_bar = _show.wants_progress(progress)
    texts, arrays = _init_items(init)
    planned = _coordgame.job_list(_values.axis_text("engine", engine, "text"), _values.axis_text("rule", rule, "text"),
                                  _values.axis_text("L", L, "whole"), texts, _values.axis_text("seed", seed, "whole"),
                                  _values.axis_text("K", K, "real"), _values.axis_text("T", T, "real"),
                                  _values.axis_text("S", S, "real"))
    if jobs is None:
        jobs = min(len(os.sched_getaffinity(0)), _coordgame.max_workers)
    jobs = _coordgame.parse_count("jobs", str(_values.whole("jobs", jobs)), 1, _coordgame.max_workers)
    cache = {}
    given = [_given(job, arrays, cache) for job in planned]

    stop = _coordgame.Stop()
    rows = [None] * len(planned)
    bar = _show.progress_bar(len(planned), "job", "coordgame scan") if show_bar else None
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=min(jobs, len(planned)))
    try:
        running = {pool.submit(_run_job, job, strategies, count, every, until, clusters, stop): index
                   for index, (job, strategies) in enumerate(zip(planned, given))}
        while running:
            # A short wait, so that Ctrl-C reaches this thread at once.
            done, _ = concurrent.futures.wait(running, timeout=0.1,
                                              return_when=concurrent.futures.FIRST_COMPLETED)
            for future in done:
                rows[running.pop(future)] = future.result()
                if bar is not None:
                    bar.update(1)
    except BaseException:
        stop.set()
        raise
    finally:
        pool.shutdown(wait=True, cancel_futures=True)
        if bar is not None:
            bar.close()
    return _frames.table([_frames.job_columns(job, part) for job, parts in zip(planned, rows) for part in parts])
