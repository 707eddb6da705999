"""Plots of the tables of coordgame: runs against sweeps as seed means with
a band of one standard error, a quantity against a parameter (a steady state
across a transition), heat maps over two parameters (the phase diagram), and
movies of a run's frames. ``coordgame-plot`` is a command over
these functions.

A table is a pandas DataFrame with the command's columns, as ``scan``,
``Simulation.run`` and ``Simulation.rows`` give it or as
``pandas.read_csv`` reads the command's CSV. A run is one job of it (one L,
init, engine, rule, K, T, S and seed); runs that differ only in the seed form a
group, drawn as the mean over its seeds. Fractions use each row's own L:
L x L sites and 2 L x L neighbouring pairs.

Each plot is a matplotlib Figure made without pyplot (a notebook shows it
as a cell's value; ``figure.savefig(path)`` writes it), with colours that
read on white and its legend beside the panels. This module imports
without the compiled module and without matplotlib; each function needs
matplotlib, pandas and numpy (a movie Pillow and ffmpeg), and says which
Debian package brings one that is missing.
"""

import math
import os
import re
import shutil
import subprocess
import tempfile

__all__ = ["series", "against", "phase_map", "movie", "Refusal", "Failure", "Missing"]

# A run is one job; runs that differ only in the seed form a group.
PARAMETERS = ["L", "init", "engine", "rule", "K", "T", "S"]
RUN = PARAMETERS + ["seed"]
NEEDED = ["seed", "L", "init", "K", "T", "S", "sweep", "ones", "interfaces"]
TEXT_COLUMNS = {"init", "engine", "rule", "fnv1a"}
# Quantities worked out from each row with its own L: L x L sites and 2 L x L
# neighbouring pairs.
DERIVED = {
    "ones_fraction": ("ones", 1, "fraction of sites holding 1"),
    "interface_density": ("interfaces", 2, "interfaces per neighbouring pair"),
    "largest_cluster_fraction": ("largest_cluster", 1, "fraction of sites in the largest domain"),
}
FRAME = re.compile(r"sweep-([0-9]{6,})\.png")
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
MOVIE_SIZE = 512  # small lattices are scaled up by a whole factor to about this
LEGEND_ROWS = 24  # a legend longer than this gets more columns
COLOURBAR_FROM = 10  # one varying number with this many values gets a colourbar
LEAST_CONTRAST = 3.0  # of a line's colour against white (WCAG's for graphics)

# The Debian package of each optional module or program.
DEBIAN = {"matplotlib": "python3-matplotlib", "pandas": "python3-pandas", "numpy": "python3-numpy",
          "PIL": "python3-pil", "ffmpeg": "ffmpeg"}


class Refusal(ValueError):
    """Bad input: a column, axis or sweep the table does not have, a table
    that is not one of coordgame's, a folder without frames."""


class Failure(RuntimeError):
    """A program this module runs failed (ffmpeg)."""


class Missing(ImportError):
    """An optional package is missing; the message names its Debian package."""


def need(module):
    """Imports `module`, or raises Missing naming its Debian package."""
    import importlib

    try:
        return importlib.import_module(module)
    except ImportError:
        top = module.split(".")[0]
        raise Missing(f"this needs {top}, from Debian's package {DEBIAN[top]}") from None


def first_line(error):
    text = str(error).strip()
    return text.splitlines()[0] if text else type(error).__name__


def number(value):
    """A parameter as the table writes it: the shortest form of a double."""
    if isinstance(value, str):
        return value
    if float(value).is_integer() and abs(value) < 1e15:
        return str(int(value))
    return repr(float(value))


def describe(row, names):
    return " ".join(f"{name}={number(row[name])}" for name in names)


# --- Files -----------------------------------------------------------------


def temporary_beside(target):
    """An empty file under a temporary name in target's folder, with the
    permissions a new file gets; OSError naming the target."""
    folder = os.path.dirname(target) or "."
    if os.path.isdir(target):
        raise IsADirectoryError(21, "Is a directory", target)
    try:
        handle, temporary = tempfile.mkstemp(prefix="." + os.path.basename(target) + ".",
                                             suffix=".partial", dir=folder)
    except OSError as error:
        raise OSError(error.errno, error.strerror, target) from None
    os.close(handle)
    umask = os.umask(0)
    os.umask(umask)
    os.chmod(temporary, 0o666 & ~umask)
    return temporary


def write_all(outputs):
    """Calls write(path) for each (target, write) on a temporary file in the
    target's folder, and only when every one has returned renames them to
    their targets; on any failure the temporary files go, no target is
    touched, and an OSError names the target."""
    written = []
    try:
        for target, write in outputs:
            written.append((temporary_beside(target), target))
            try:
                write(os.path.abspath(written[-1][0]))
            except OSError as error:
                raise OSError(error.errno, error.strerror or first_line(error), target) from None
        while written:
            temporary, target = written[0]
            try:
                os.replace(temporary, target)
            except OSError as error:
                raise OSError(error.errno, error.strerror, target) from None
            written.pop(0)
    finally:
        for temporary, _ in written:
            os.unlink(temporary)


# --- The table -------------------------------------------------------------


def checked(table, source):
    """The table, checked to be one of coordgame's (`source` names it in
    messages), with the engine and rule columns of a table from before
    them."""
    pd = need("pandas")
    if not isinstance(table, pd.DataFrame):
        raise TypeError(f"the table must be a pandas DataFrame, not {type(table).__name__}")
    # A table from before the engines, or the rules, were a column: the
    # exact engine's, Glauber's.
    for before, column, value in (("init", "engine", "exact"), ("engine", "rule", "glauber")):
        if column not in table.columns and before in table.columns:
            table = table.copy()
            table.insert(table.columns.get_loc(before) + 1, column, value)
    missing = [column for column in NEEDED if column not in table.columns]
    if missing:
        raise Refusal(f"{source} lacks the columns {', '.join(missing)}")
    if table.empty:
        raise Refusal(f"{source} has no rows")
    for column in table.columns:
        if column not in TEXT_COLUMNS and not pd.api.types.is_numeric_dtype(table[column]):
            raise Refusal(f"{source} is not a table of coordgame-headless: column {column} holds text")
    if table[NEEDED].isna().any().any() or (table["L"] <= 0).any():
        raise Refusal(f"{source} is not a table of coordgame-headless: empty or non-positive fields")
    twice = table.duplicated(RUN + ["sweep"])
    if twice.any():
        row = table[twice].iloc[0]
        raise Refusal(f"{source} holds two rows of the run {describe(row, RUN)} at sweep {row['sweep']}")
    return table.reset_index(drop=True)


def quantity(table, column, source):
    """The values of column for every row of the table, and their caption."""
    if column in DERIVED:
        counted, per_site, caption = DERIVED[column]
        if counted not in table.columns:
            raise Refusal(f"{column} needs the column {counted}, which {source} lacks")
        return table[counted] / (per_site * table["L"] * table["L"]), caption
    if column not in table.columns:
        known = ", ".join([c for c in table.columns if c not in TEXT_COLUMNS] + list(DERIVED))
        raise Refusal(f"no column {column} in {source} (numeric columns: {known})")
    if column in TEXT_COLUMNS:
        raise Refusal(f"column {column} holds text, not numbers")
    return table[column].astype(float), column


def sort_key(value):
    return (0, value, "") if not isinstance(value, str) else (1, 0, value)


def groups_of(table):
    """The groups (runs that differ only in the seed), each as its key and
    rows, in order of their parameters."""
    grouped = table.groupby(PARAMETERS, sort=False)
    return sorted(grouped, key=lambda pair: [sort_key(v) for v in pair[0]])


def seed_statistics(rows, values):
    """Mean and standard error over the seeds at every sweep that each seed
    of the group has a row at; the number of seeds."""
    pd = need("pandas")
    wide = pd.DataFrame({"seed": rows["seed"], "sweep": rows["sweep"], "value": values[rows.index]})
    wide = wide.pivot(index="sweep", columns="seed", values="value").dropna().sort_index()
    seeds = wide.shape[1]
    mean = wide.mean(axis=1)
    if seeds > 1:
        stderr = wide.std(axis=1, ddof=1) / math.sqrt(seeds)
    else:
        stderr = mean * math.nan
    return mean, stderr, seeds


# --- Colours ---------------------------------------------------------------


def contrast_with_white(colour):
    """WCAG's contrast ratio of an RGB(A) colour against white."""
    def linear(c):
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(c) for c in colour[:3])
    return 1.05 / (0.2126 * r + 0.7152 * g + 0.0722 * b + 0.05)


def readable(colour):
    """The colour darkened, keeping its hue, until it stands out against
    white at least LEAST_CONTRAST to one."""
    r, g, b = colour[:3]
    while contrast_with_white((r, g, b)) < LEAST_CONTRAST:
        r, g, b = 0.95 * r, 0.95 * g, 0.95 * b
    return (r, g, b, 1.0)


class Colours:
    """Colours for the groups, following the parameters that vary: viridis
    over the sorted values of the one that varies, or over the sorted
    combinations when several do, each darkened where it would be pale on
    white."""

    def __init__(self, table, keys):
        matplotlib = need("matplotlib")
        need("matplotlib.colors")

        self.varying = [p for p in PARAMETERS if table[p].nunique() > 1]
        self.fixed = [p for p in PARAMETERS if p not in self.varying]
        self.constants = {p: table[p].iloc[0] for p in self.fixed}
        index = [PARAMETERS.index(p) for p in self.varying]
        self.values = sorted({tuple(key[i] for i in index) for key in keys},
                             key=lambda v: [sort_key(x) for x in v])
        self.rank = {v: i for i, v in enumerate(self.values)}
        self.index = index
        self.count = len(self.values)
        ramp = matplotlib.colormaps["viridis"]
        self.colours = [readable(ramp(0.9 * i / max(self.count - 1, 1))) for i in range(self.count)]
        self.map = matplotlib.colors.ListedColormap(self.colours)

    def of(self, key):
        return self.colours[self.rank[tuple(key[i] for i in self.index)]]

    def label(self, key):
        if not self.varying:
            return "all runs"
        return " ".join(f"{p}={number(key[PARAMETERS.index(p)])}" for p in self.varying)

    def heading(self):
        return "  ".join(f"{p}={number(self.constants[p])}" for p in self.fixed)

    def uses_colourbar(self):
        return (len(self.varying) == 1 and self.varying[0] not in TEXT_COLUMNS and self.count >= COLOURBAR_FROM)

    def colourbar(self, figure, axes):
        matplotlib = need("matplotlib")
        need("matplotlib.cm")
        need("matplotlib.colors")

        norm = matplotlib.colors.BoundaryNorm([i - 0.5 for i in range(self.count + 1)], self.count)
        mappable = matplotlib.cm.ScalarMappable(norm=norm, cmap=self.map)
        bar = figure.colorbar(mappable, ax=axes, pad=0.01, aspect=40)
        step = max(1, math.ceil(self.count / 12))
        ticks = list(range(0, self.count, step))
        bar.set_ticks(ticks, labels=[number(self.values[i][0]) for i in ticks])
        bar.set_label(self.varying[0])

    def legend_columns(self):
        return math.ceil(self.count / LEGEND_ROWS)

    def legend(self, axes, handles):
        # Beside the last panel, never over a panel: constrained layout makes
        # room for it.
        axes.legend(handles=handles, loc="upper left", bbox_to_anchor=(1.02, 1), ncols=self.legend_columns(),
                    fontsize="small" if len(handles) <= 24 else "x-small",
                    title=" ".join(self.varying), frameon=False)


_figure_class = None


def new_figure(width, height):
    """A Figure outside pyplot (no window, no figure kept alive by pyplot)
    that shows itself as a PNG picture in a notebook, whatever backend is
    active there."""
    global _figure_class
    if _figure_class is None:
        figure_module = need("matplotlib.figure")

        class Figure(figure_module.Figure):
            def _repr_png_(self):
                import io

                picture = io.BytesIO()
                self.savefig(picture, format="png", dpi=100)
                return picture.getvalue()

        _figure_class = Figure
    return _figure_class(figsize=(width, height), layout="constrained")


# --- Lines against sweeps --------------------------------------------------


def draw_series(table, column, source):
    """The figure of the runs against sweeps, and the numbers drawn (for
    lines the columns L,init,engine,rule,K,T,S,quantity,sweep,seeds,mean,
    stderr)."""
    pd = need("pandas")
    if column is None:
        panels = [("ones_fraction", False), ("interface_density", True)]
    else:
        panels = [(column, False)]
    values = [quantity(table, name, source) for name, _ in panels]

    groups = groups_of(table)
    keys = [key for key, _ in groups]
    colours = Colours(table, keys)
    legend_columns = 0 if colours.uses_colourbar() or not colours.varying else colours.legend_columns()
    figure = new_figure(7 * len(panels) + 1 + 2.2 * legend_columns, 5.5)
    axes = figure.subplots(1, len(panels), squeeze=False)[0]
    handles, exported, seed_counts = [], [], set()
    log_means = []  # the means drawn on log axes, which set their range
    for key, rows in groups:
        colour = colours.of(key)
        for panel, ((name, loglog), (series_values, _)) in enumerate(zip(panels, values)):
            mean, stderr, seeds = seed_statistics(rows, series_values)
            seed_counts.add(seeds)
            exported.append(pd.DataFrame({
                **{p: number(v) for p, v in zip(PARAMETERS, key)},
                "quantity": name, "sweep": mean.index, "seeds": seeds,
                "mean": mean.values, "stderr": stderr.values}))
            if loglog:
                # Sweep 0 and a lattice without interfaces have no place on log axes.
                shown = (mean.index > 0) & (mean.values > 0)
                mean, stderr = mean[shown], stderr[shown]
                log_means.extend(mean.values)
            (line,) = axes[panel].plot(mean.index, mean.values, color=colour, linewidth=1.4,
                                       label=colours.label(key))
            if seeds > 1:
                axes[panel].fill_between(mean.index, (mean - stderr).values, (mean + stderr).values,
                                         color=colour, alpha=0.25, linewidth=0)
            if panel == 0:
                handles.append(line)

    for panel, ((name, loglog), (_, caption)) in enumerate(zip(panels, values)):
        ax = axes[panel]
        ax.set(xlabel="sweeps", ylabel=caption)
        if loglog:
            ax.set(xscale="log", yscale="log", title="Interface density")
            # A band that reaches 0 runs off the bottom rather than
            # stretching the axis down by decades.
            if log_means:
                ax.set_ylim(min(log_means) / 1.5, max(log_means) * 1.5)
        elif name == "ones_fraction":
            ax.set(ylim=(0, 1), title="Strategy 1")
        else:
            ax.set(title=caption)
        ax.grid(True, which="major", alpha=0.3)
    if len(seed_counts) == 1:
        (seeds,) = seed_counts
        band = ("one seed each" if seeds == 1
                else f"mean of {seeds} seeds, band ± one standard error")
    else:
        band = f"mean of {min(seed_counts)} to {max(seed_counts)} seeds, band ± one standard error"
    figure.suptitle("  ".join(filter(None, [colours.heading(), f"({band})"])), fontsize="medium")
    if colours.uses_colourbar():
        colours.colourbar(figure, list(axes))
    elif colours.varying:
        colours.legend(axes[-1], handles)
    return figure, pd.concat(exported, ignore_index=True)


def series(table, column=None):
    """The observables of a table against sweeps, as a matplotlib Figure.

    Runs that differ only in the seed are drawn as their mean with a band of
    one standard error on either side (the sample standard deviation over
    the seeds over the square root of their number; no band for a single
    seed), at the sweeps every one of their seeds reached. Colours follow
    the parameter that varies, in order of its values (over the
    combinations when several vary): a legend beside the panels for a few,
    a colour bar for ten or more; the parameters that do not vary are named
    above the panels.

    Without `column`, two panels: the fraction of sites holding 1, and the
    density of interfaces on log-log axes. `column` draws one instead: a
    numeric column of the table, or ``"ones_fraction"``,
    ``"interface_density"`` or ``"largest_cluster_fraction"`` (with
    ``clusters=True``). ValueError for a column the table does not have.
    """
    if column is not None and not isinstance(column, str):
        raise TypeError(f"column must be a column's name, not {type(column).__name__}")
    return draw_series(checked(table, "the table"), column, "the table")[0]


# --- Against a parameter ---------------------------------------------------


def draw_against(table, x, column, after, source, axis_name):
    """The figure of a quantity against parameter x, and the numbers drawn
    (the parameters that vary, then seeds,mean,stderr); `axis_name` names
    the axis in messages."""
    np = need("numpy")
    pd = need("pandas")
    if x not in table.columns:
        raise Refusal(f"{axis_name}: no column {x} in {source}")
    if x not in PARAMETERS or x in TEXT_COLUMNS:
        numeric = ", ".join(p for p in PARAMETERS if p not in TEXT_COLUMNS)
        raise Refusal(f"{axis_name}: {x} is not a numeric parameter of the runs ({numeric})")
    if table[x].nunique() < 2:
        raise Refusal(f"{axis_name}: {x} does not vary in {source} (every run has {x}={number(table[x].iloc[0])})")
    column = column or "ones_fraction"
    values, caption = quantity(table, column, source)
    table = table.assign(_value=values)
    if after is None:
        rows = table.loc[table.groupby(RUN, sort=False)["sweep"].idxmax()]
        first, last = rows["sweep"].min(), rows["sweep"].max()
        when = f"at sweep {last}" if first == last else f"at each run's last row (sweeps {first} to {last})"
    else:
        rows = table[table["sweep"] > after]
        runs = table.groupby(RUN, sort=False)["sweep"].max()
        for run, last in runs.items():
            if last <= after:
                raise Refusal(f"the run {describe(dict(zip(RUN, run)), RUN)} has no row after sweep {after} "
                              f"(its last is {last})")
        when = f"averaged over each run's rows after sweep {after}"
    # One number a run, then the mean over the seeds of each point.
    per_run = rows.groupby(RUN, sort=False)["_value"].mean().reset_index()
    others = [p for p in PARAMETERS if p != x and table[p].nunique() > 1]
    points = per_run.groupby(others + [x], sort=False)["_value"]
    data = points.agg(seeds="count", mean="mean", stderr="std").reset_index()
    data["stderr"] = data["stderr"] / np.sqrt(data["seeds"])
    data.loc[data["seeds"] < 2, "stderr"] = math.nan

    # The lines are the runs' groups with x set aside: coloured by the other
    # parameters that vary.
    lines = table.assign(**{x: table[x].iloc[0]})
    colours = Colours(lines, [key for key, _ in groups_of(lines)])
    legend_columns = colours.legend_columns() if colours.varying else 0
    figure = new_figure(7.5 + 2.2 * legend_columns, 5.5)
    ax = figure.subplots()
    handles = []
    keys = sorted({tuple(r) for r in data[others].itertuples(index=False)},
                  key=lambda v: [sort_key(a) for a in v]) if others else [()]
    for key in keys:
        part = data
        for name, value in zip(others, key):
            part = part[part[name] == value]
        part = part.sort_values(x)
        full = [key[others.index(p)] if p in others else lines[p].iloc[0] for p in PARAMETERS]
        colour = colours.of(full)
        line = ax.errorbar(part[x], part["mean"], yerr=part["stderr"].fillna(0), color=colour, marker="o",
                           markersize=4, linewidth=1.4, capsize=3, label=colours.label(full))
        handles.append(line)
    ax.set(xlabel=x, ylabel=f"{caption}, {when}")
    if column in DERIVED:
        ax.set_ylim(-0.02, 1.02)
    ax.grid(True, which="major", alpha=0.3)
    seeds = sorted(data["seeds"].unique())
    counted = f"{seeds[0]} seeds" if len(seeds) == 1 else f"{seeds[0]} to {seeds[-1]} seeds"
    band = "one seed each" if seeds == [1] else f"mean of {counted}, bars ± one standard error"
    fixed = [p for p in PARAMETERS if p != x and p not in others]
    figure.suptitle("  ".join(filter(None, [describe(table.iloc[0], fixed), f"({band})"])), fontsize="medium")
    if others:
        colours.legend(ax, handles)
    for name in others + [x]:
        data[name] = data[name].map(number)
    return figure, pd.DataFrame(data)


def against(table, x, column=None, after=None):
    """A quantity against a numeric parameter of the runs (L, K, T or S), as
    a matplotlib Figure: for each run its value at its last row, or averaged
    over its rows after sweep `after` (a steady state), then the mean over
    the seeds with a bar of one standard error, one line for each value of
    the other parameters that vary. By default the fraction of sites holding
    1; `column` another quantity (as for ``series``). Across a transition,
    such as the weak prisoner's dilemma's in T: ``against(table, "T",
    after=2000)``.

    ValueError for a parameter that is not numeric or does not vary, a
    column the table does not have, or a run with no row after `after`.
    """
    if not isinstance(x, str):
        raise TypeError(f"x must be a parameter's name, not {type(x).__name__}")
    if column is not None and not isinstance(column, str):
        raise TypeError(f"column must be a column's name, not {type(column).__name__}")
    if after is not None:
        import numbers

        if isinstance(after, bool) or not isinstance(after, numbers.Integral):
            raise TypeError(f"after must be a whole number, not {type(after).__name__}")
        after = int(after)
    return draw_against(checked(table, "the table"), x, column, after, "the table", "x")[0]


# --- Heat maps -------------------------------------------------------------


def draw_map(table, x, y, column, sweep, source, axes_name):
    """The heat map's figure and the numbers drawn (the parameters that
    vary, then seeds,mean,stderr); `axes_name` names the axes in messages."""
    np = need("numpy")
    for axis in (x, y):
        if axis == "seed":
            raise Refusal(f"{axes_name}: seed cannot be an axis, the map averages over the seeds")
        if axis not in table.columns and axis not in DERIVED:
            raise Refusal(f"{axes_name}: no column {axis} in {source}")
        if axis not in PARAMETERS:
            raise Refusal(f"{axes_name}: {axis} is not a parameter of the runs ({', '.join(PARAMETERS)})")
        if table[axis].nunique() < 2:
            raise Refusal(f"{axes_name}: {axis} does not vary in {source} (every run has "
                          f"{axis}={number(table[axis].iloc[0])})")
    column = column or "ones_fraction"
    values, caption = quantity(table, column, source)
    table = table.assign(_value=values)

    if sweep is None:
        rows = table.loc[table.groupby(RUN, sort=False)["sweep"].idxmax()]
        first, last = rows["sweep"].min(), rows["sweep"].max()
        when = (f"at sweep {last}" if first == last
                else f"at each run's last row (sweeps {first} to {last})")
    else:
        rows = table[table["sweep"] == sweep]
        if rows.empty:
            raise Refusal(f"no row at sweep {sweep} in {source}")
        runs = table.groupby(RUN, sort=False)["sweep"].max()
        have = set(map(tuple, rows[RUN].itertuples(index=False)))
        for run, last in runs.items():
            if run not in have:
                raise Refusal(f"the run {describe(dict(zip(RUN, run)), RUN)} has no row at "
                              f"sweep {sweep} (its last is {last})")
        when = f"at sweep {sweep}"

    others = [p for p in PARAMETERS if p not in (x, y) and table[p].nunique() > 1]
    cells = rows.groupby(others + [x, y], sort=False)["_value"]
    data = cells.agg(seeds="count", mean="mean", stderr="std").reset_index()
    data["stderr"] = data["stderr"] / np.sqrt(data["seeds"])
    data.loc[data["seeds"] < 2, "stderr"] = math.nan

    xs = sorted(table[x].unique(), key=sort_key)
    ys = sorted(table[y].unique(), key=sort_key)
    panels = sorted({tuple(r) for r in data[others].itertuples(index=False)},
                    key=lambda v: [sort_key(a) for a in v]) if others else [()]
    columns = math.ceil(math.sqrt(len(panels)))
    lines = math.ceil(len(panels) / columns)
    size = min(6.0, max(3.5, 0.35 * max(len(xs), len(ys))))
    figure = new_figure(size * columns + 1.5, size * lines + 0.6)
    axes = figure.subplots(lines, columns, squeeze=False)
    fraction = column in DERIVED
    low, high = (0.0, 1.0) if fraction else (data["mean"].min(), data["mean"].max())
    image = None
    for ax in axes.flat[len(panels):]:
        ax.set_visible(False)
    for ax, panel in zip(axes.flat, panels):
        part = data
        for name, value in zip(others, panel):
            part = part[part[name] == value]
        grid = np.full((len(ys), len(xs)), np.nan)
        for _, cell in part.iterrows():
            grid[ys.index(cell[y]), xs.index(cell[x])] = cell["mean"]
        image = ax.imshow(grid, origin="lower", cmap="viridis", vmin=low, vmax=high,
                          aspect="auto", interpolation="nearest")
        for name, axis_values, set_ticks in ((x, xs, ax.set_xticks), (y, ys, ax.set_yticks)):
            step = max(1, math.ceil(len(axis_values) / 12))
            ticks = list(range(0, len(axis_values), step))
            set_ticks(ticks, labels=[number(axis_values[i]) for i in ticks])
        ax.set(xlabel=x, ylabel=y)
        if len(xs) * len(ys) <= 150:
            for (row, col), value in np.ndenumerate(grid):
                if not np.isnan(value):
                    shade = (value - low) / (high - low) if high > low else 0.5
                    ax.text(col, row, f"{value:.2f}", ha="center", va="center", fontsize="x-small",
                            color="black" if shade > 0.6 else "white")
        if others:
            ax.set_title(" ".join(f"{n}={number(v)}" for n, v in zip(others, panel)), fontsize="medium")
    bar = figure.colorbar(image, ax=axes.ravel().tolist(), aspect=40)
    bar.set_label(f"{caption}, {when}")
    fixed = [p for p in PARAMETERS if p not in (x, y) and p not in others]
    seeds = sorted(data["seeds"].unique())
    counted = f"{seeds[0]} seeds" if len(seeds) == 1 else f"{seeds[0]} to {seeds[-1]} seeds"
    figure.suptitle("  ".join([describe(table.iloc[0], fixed), f"(mean of {counted})"]).strip(),
                    fontsize="medium")
    for name in others + [x, y]:
        data[name] = data[name].map(number)
    return figure, data


def phase_map(table, x, y, column=None, sweep=None):
    """A heat map over two parameters of the table's runs (L, init, engine,
    rule, K, T, S) that vary, `x` across and `y` up, as a matplotlib Figure: by
    default the fraction of sites holding 1 at each run's last row, averaged
    over the seeds. `sweep` takes another sweep, which every run must have a
    row at; `column` another quantity (as for ``series``). Another parameter
    that varies gets a panel for each of its values. Over T and S it is the
    phase diagram of the game: ``phase_map(table, "T", "S")``.

    ValueError for an axis that is no parameter or does not vary, a column
    the table does not have, or a sweep a run has no row at.
    """
    for name, value in (("x", x), ("y", y)):
        if not isinstance(value, str):
            raise TypeError(f"{name} must be a parameter's name, not {type(value).__name__}")
    if x == y:
        raise Refusal(f"x and y must be two different parameters, not {x} twice")
    if column is not None and not isinstance(column, str):
        raise TypeError(f"column must be a column's name, not {type(column).__name__}")
    if sweep is not None:
        import numbers

        if isinstance(sweep, bool) or not isinstance(sweep, numbers.Integral):
            raise TypeError(f"sweep must be a whole number, not {type(sweep).__name__}")
        sweep = int(sweep)
    return draw_map(checked(table, "the table"), x, y, column, sweep, "the table", "x, y")[0]


# --- Movies ----------------------------------------------------------------


def frames_in(folder):
    try:
        names = os.listdir(folder)
    except OSError as error:
        raise Refusal(f"cannot read the frames folder {folder}: {error.strerror}") from None
    frames = sorted((int(match[1]), name) for name in names if (match := FRAME.fullmatch(name)))
    if frames:
        return frames
    jobs = sorted(name for name in names if os.path.isdir(os.path.join(folder, name)) and
                  any(FRAME.fullmatch(inner) for inner in os.listdir(os.path.join(folder, name))))
    if jobs:
        raise Refusal(f"{folder} holds no frames but a folder for each job of a scan: give one, "
                      f"such as {os.path.join(folder, jobs[0])}")
    raise Refusal(f"{folder} holds no frames (sweep-NNNNNN.png)")


def movie(folder, path, fps=10):
    """Makes an H.264 movie at `path` of the frames in `folder`, as
    ``Simulation.run(frames=...)`` and the command's ``--frames`` write them
    (sweep-NNNNNN.png), in order of sweep, each with its sweep written below
    the lattice; a small lattice is scaled up by a whole factor (each site a
    sharp square) to about 512 pixels and padded to even sizes. The movie
    appears under its name only once whole.

    ValueError for a folder without frames or frames of different sizes;
    OSError naming `path` when it cannot be written; Failure when ffmpeg
    fails; Missing when Pillow or ffmpeg is.
    """
    folder, path = os.fspath(folder), os.fspath(path)
    if isinstance(fps, bool) or not isinstance(fps, (int, float)):
        raise TypeError(f"fps must be a number, not {type(fps).__name__}")
    if not 0 < fps <= 1000:
        raise Refusal(f"fps {fps}: a number of frames a second above 0 and up to 1000 expected")
    image_module = need("PIL.Image")
    draw_module = need("PIL.ImageDraw")
    font_module = need("PIL.ImageFont")

    frames = frames_in(folder)
    ffmpeg = shutil.which("ffmpeg")
    if ffmpeg is None:
        raise Missing("a movie needs ffmpeg, from Debian's package ffmpeg")

    def load(name):
        try:
            with image_module.open(os.path.join(folder, name)) as image:
                return image.convert("RGB")
        except (OSError, ValueError) as error:
            raise Refusal(f"cannot read the frame {os.path.join(folder, name)}: {first_line(error)}") from None

    first = load(frames[0][1])
    width, height = first.size
    scale = max(1, MOVIE_SIZE // max(width, height))
    font_size = max(14, width * scale // 28)
    try:
        font = font_module.truetype(FONT, font_size)
    except OSError:
        font = font_module.load_default()
    strip = font_size * 3 // 2
    # H.264 in 4:2:0 needs even sizes: the picture is padded with the
    # caption's grey.
    canvas = (width * scale + width * scale % 2, height * scale + strip + (height * scale + strip) % 2)
    grey = (64, 64, 64)

    def picture(sweep, image):
        if image.size != (width, height):
            raise Refusal(f"the frame of sweep {sweep} is {image.size[0]} x {image.size[1]} pixels, "
                          f"the first {width} x {height}")
        out = image_module.new("RGB", canvas, grey)
        out.paste(image.resize((width * scale, height * scale), image_module.NEAREST), (0, 0))
        draw_module.Draw(out).text((font_size // 2, height * scale + strip // 2), f"sweep {sweep}",
                                   fill=(255, 255, 255), font=font, anchor="lm")
        return out.tobytes()

    def write(target):
        # Raw pictures on a pipe: no file names for ffmpeg to read as
        # patterns, and the output's absolute path cannot pass for an option.
        command = [ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                   "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", f"{canvas[0]}x{canvas[1]}",
                   "-framerate", f"{fps:g}", "-i", "pipe:0",
                   "-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags", "+faststart",
                   "-f", "mp4", target]
        with tempfile.TemporaryFile() as errors:
            process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                       stderr=errors)
            try:
                for index, (sweep, name) in enumerate(frames):
                    process.stdin.write(picture(sweep, first if index == 0 else load(name)))
                process.stdin.close()
            except BrokenPipeError:
                pass
            except BaseException:
                process.kill()
                process.wait()
                raise
            status = process.wait()
            if status != 0:
                errors.seek(0)
                said = errors.read().decode(errors="replace").strip().splitlines()
                raise Failure(f"ffmpeg failed (status {status}): {said[-1] if said else 'no message'}")

    write_all([(path, write)])
