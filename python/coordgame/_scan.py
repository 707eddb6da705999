"""Scans: every combination of the axes, in the command's job order, on
worker processes."""

import multiprocessing
import os
import signal

import numpy as np

from . import _coordgame, _frames, _values

MAX_WORKERS = 256


def _axis(name, values, parse, *extra):
    return parse(name, _values.list_text(name, values), *extra)


def _starts(init, sides):
    """The starts of the init axis as (text, strategies by side or None)."""
    items = init if isinstance(init, (list, tuple)) else [init]
    texts = []
    arrays = []
    for item in items:
        if isinstance(item, str):
            texts.append(item)
        elif hasattr(item, "dtype") and hasattr(item, "ndim"):
            texts.append("array")
            arrays.append(item)
        else:
            raise TypeError(f"init must hold strings or 2-D numpy arrays, not {type(item).__name__}")
    starts = _coordgame.parse_starts("init", ",".join(texts))
    given = []
    for text, kind in starts:
        if kind == "picture":
            given.append({side: _values.picture_start(text, side) for side in sides})
        elif kind == "array":
            given.append({side: _values.array_start(arrays[0], side) for side in sides})
        else:
            given.append(None)
    return [text for text, _ in starts], given


def _ignore_interrupts():
    # Ctrl-C is the scan's to handle: it ends the workers.
    signal.signal(signal.SIGINT, signal.SIG_IGN)


def _run_job(task):
    index, job, given, sweeps, every, until, clusters = task
    run = _coordgame.Job(job["L"], job["seed"], job["K"], job["T"], job["S"], job["init"], given, True, job["engine"])
    run.run(sweeps, every, until, clusters)
    return index, run.take_rows()


def scan(sweeps, every=None, until=None, clusters=False, L=600, init="random", seed=2593, K=0.2, T=0.5, S=-0.5,
         engine="exact", jobs=None, progress=True):
    """Runs every combination of the axes and returns one DataFrame, equal to
    the table ``coordgame-headless`` writes for the same options.

    Each job is the run of ``Simulation(L, seed, K, T, S, init, engine)``
    for `sweeps` sweeps with rows after sweep 0, by `every` (default: only
    the last sweep), and after the last. The jobs are numbered as nested
    loops with engine outermost, then L, init, K, T, S, and seed innermost,
    each axis in the order given, and their rows come in that order.

    Parameters
    ----------
    sweeps, every, until, clusters
        As for ``Simulation.run``.
    L, init, seed, K, T, S, engine
        Each one value, a list, a 1-D numpy array, or the command's list and
        range strings: ``"1-20"`` or ``"1-5,9"`` for seeds,
        ``"0.3:0.1:0.6"`` (each value worked out in decimal) or
        ``"0.05:*2:1"`` for reals, ``"density:0.1:0.2:0.5"`` for densities.
        init may also be a 2-D numpy array (one array start).
    jobs : int, optional
        Worker processes, 1 to 256; the processors this process may use by
        default.
    progress : bool
        A progress bar of the jobs done and the time left (through tqdm,
        where it is installed), in a terminal or a notebook.

    Ctrl-C ends every worker and raises KeyboardInterrupt. Every refused
    value raises ValueError (TypeError for a wrong type) before any job
    starts.
    """
    count = _values.sweeps_count("sweeps", sweeps)
    every = _values.schedule("every", every)
    if every is None:
        every = str(count if count > 0 else 1)
    until = _values.until(until)
    clusters = _values.flag("clusters", clusters)
    progress = _values.flag("progress", progress)
    engines = _axis("engine", engine, _coordgame.parse_engines)
    sides = _axis("L", L, _coordgame.parse_sides)
    seeds = _axis("seed", seed, _coordgame.parse_seeds)
    ks = _axis("K", K, _coordgame.parse_reals, True)
    ts = _axis("T", T, _coordgame.parse_reals, False)
    ss = _axis("S", S, _coordgame.parse_reals, False)
    texts, given = _starts(init, sides)
    _coordgame.check_job_count([len(engines), len(sides), len(texts), len(ks), len(ts), len(ss), len(seeds)])
    if jobs is None:
        jobs = min(len(os.sched_getaffinity(0)), MAX_WORKERS)
    jobs = _coordgame.parse_count("jobs", _values.text_of("jobs", jobs), 1, MAX_WORKERS)

    planned_jobs = []
    tasks = []
    for job_engine in engines:
        for side in sides:
            for start, strategies in zip(texts, given):
                for k in ks:
                    for t in ts:
                        for s in ss:
                            for job_seed in seeds:
                                job = {"L": side, "seed": job_seed, "init": start, "engine": job_engine, "K": k,
                                        "T": t, "S": s}
                                tasks.append((len(planned_jobs), job, strategies[side] if strategies else None, count,
                                              every, until, clusters))
                                planned_jobs.append(job)
    rows = [None] * len(tasks)
    bar = _progress_bar(len(tasks)) if progress else None
    try:
        if jobs == 1 or len(tasks) == 1:
            for task in tasks:
                index, columns = _run_job(task)
                rows[index] = columns
                if bar is not None:
                    bar.update(1)
        else:
            context = multiprocessing.get_context("spawn")
            with context.Pool(min(jobs, len(tasks)), initializer=_ignore_interrupts) as pool:
                try:
                    for index, columns in pool.imap_unordered(_run_job, tasks):
                        rows[index] = columns
                        if bar is not None:
                            bar.update(1)
                except BaseException:
                    pool.terminate()
                    raise
    finally:
        if bar is not None:
            bar.close()
    return _frames.table([_frames.job_columns(job, columns) for job, columns in zip(planned_jobs, rows)])


def _progress_bar(total):
    try:
        from tqdm.auto import tqdm
    except ImportError:
        return None
    return tqdm(total=total, unit="job", desc="coordgame scan")
