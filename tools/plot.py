#!/usr/bin/python3
"""Draws the tables and frames of coordgame-headless; USAGE says how."""

import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

# A run is one job of the runner; runs that differ only in the seed form a
# group, drawn as the mean over its seeds.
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
# The picture's format, from its name's suffix (any case).
FORMATS = {".png": "png", ".jpg": "jpeg", ".jpeg": "jpeg", ".svg": "svg", ".pdf": "pdf"}


NAME = os.path.basename(sys.argv[0])
USAGE = f"""Usage: {NAME} TABLE.csv [PLOT.png] [--column C] [--data FILE.csv]
  or:  {NAME} TABLE.csv [PLOT.png] --map X,Y [--column C] [--sweep N] [--data FILE.csv]
  or:  {NAME} --movie DIR OUT.mp4 [--fps N]

Draws a table written by coordgame-headless as one picture (by default
TABLE.png beside the table) in the format its name ends in: .png, .jpg or
.jpeg, .svg or .pdf. A run is a job of the table, one L, init, engine,
rule, K, T, S and seed; runs that differ only in the seed are drawn as their mean,
with a band of one standard error on either side (the sample standard
deviation over the seeds divided by the square root of their number; no
band for a single seed), at the sweeps where every one of those seeds has a
row. Colours follow the parameter that varies (over the combinations when
several do), from a legend or a colour bar; the parameters that do not vary
are named above the panels. Fractions use each row's own L: L x L sites
and 2 L x L neighbouring pairs.

Without --column or --map there are two panels: the fraction of sites
holding 1 against sweeps, and the density of interfaces (neighbouring pairs
holding different strategies) against sweeps on log-log axes.

Options:
  --column C           one panel of column C against sweeps; C is a numeric
                       column of the table or one of ones_fraction,
                       interface_density and largest_cluster_fraction (with
                       --clusters), worked out from each row
  --map X,Y            a heat map over two parameters of the runs (L, init,
                       engine, rule, K, T, S) that vary, X across and Y up:
                       C (by default ones_fraction) averaged over the seeds, one
                       panel for each value of any other parameter that
                       varies; the T-S phase diagram is --map T,S
  --sweep N            the map at sweep N, which every run must have a row
                       at (by default each run's last row)
  --data FILE.csv      also write the numbers drawn: for lines the columns
                       L,init,engine,rule,K,T,S,quantity,sweep,seeds,mean,
                       stderr,
                       for a map the parameters that vary, then
                       seeds,mean,stderr
  --movie DIR OUT.mp4  make an H.264 movie of the frames in DIR, as --frames
                       writes them (sweep-NNNNNN.png; a scan's frames folder
                       holds one such folder for each job), in order of
                       sweep, each with its sweep written below the lattice;
                       a small lattice is scaled up by a whole factor to
                       about {MOVIE_SIZE} pixels, each site a sharp square, and
                       the picture padded to even sizes
  --fps N              frames a second of the movie (default 10)
  --help               show this text

Needs Debian's python3-matplotlib, python3-pandas and python3-numpy; the
movie needs python3-pil and ffmpeg.

Every file is written under a temporary name in its folder and renamed
when complete, so nothing is left behind on a failure.

Exit status: 0 drawn; 1 a file could not be written or ffmpeg failed or is
missing; 2 bad usage, a picture's name with another suffix, a table that
cannot be read or is not one of
coordgame-headless, an unknown column, map axes that are no parameter or do
not vary, a sweep not in the table, a folder without frames (one line on
standard error, no file written)."""


class Refusal(Exception):
    """Bad input: one line on standard error and exit status 2."""


class Failure(Exception):
    """A failure of the system: one line on standard error and exit status 1."""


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


# --- Arguments -------------------------------------------------------------


def parse(argv):
    options = {"column": None, "map": None, "sweep": None, "data": None, "movie": None, "fps": None}
    positional = []
    args = iter(argv[1:])
    for arg in args:
        if arg == "--":
            positional.extend(args)
            break
        if arg in ("--column", "--map", "--sweep", "--data", "--fps"):
            value = next(args, None)
            if value is None:
                raise Refusal(f"{arg} needs a value (see {NAME} --help)")
            options[arg[2:]] = value
        elif arg == "--movie":
            folder, target = next(args, None), next(args, None)
            if target is None:
                raise Refusal(f"--movie needs DIR and OUT.mp4 (see {NAME} --help)")
            options["movie"] = (folder, target)
        elif arg.startswith("-") and arg != "-":
            raise Refusal(f"unknown option {arg} (see {NAME} --help)")
        else:
            positional.append(arg)

    if options["movie"]:
        extra = [k for k in ("column", "map", "sweep", "data") if options[k] is not None]
        if positional or extra:
            raise Refusal(f"--movie takes no table and no other option but --fps (see {NAME} --help)")
        fps = options["fps"] or "10"
        try:
            options["fps"] = float(fps)
        except ValueError:
            options["fps"] = math.nan
        if not (0 < options["fps"] <= 1000):
            raise Refusal(f"--fps {fps}: a number of frames a second above 0 and up to 1000 expected")
        return options
    if options["fps"] is not None:
        raise Refusal("--fps goes with --movie")
    if len(positional) not in (1, 2):
        raise Refusal(f"TABLE.csv [PLOT.png] expected (see {NAME} --help)")
    if options["sweep"] is not None:
        if options["map"] is None:
            raise Refusal("--sweep goes with --map")
        if not re.fullmatch(r"[0-9]+", options["sweep"]):
            raise Refusal(f"--sweep {options['sweep']}: a number of sweeps expected")
        options["sweep"] = int(options["sweep"])
    if options["map"] is not None:
        axes = options["map"].split(",")
        if len(axes) != 2 or axes[0] == axes[1]:
            raise Refusal(f"--map {options['map']}: two different columns X,Y expected")
        options["map"] = axes
    options["table"] = positional[0]
    options["target"] = positional[1] if len(positional) == 2 else os.path.splitext(positional[0])[0] + ".png"
    suffix = os.path.splitext(options["target"])[1].lower()
    if suffix not in FORMATS:
        names = list(FORMATS)
        raise Refusal(f"{options['target']}: a picture's name ends in {', '.join(names[:-1])} or {names[-1]}")
    options["format"] = FORMATS[suffix]
    return options


# --- Files -----------------------------------------------------------------


def temporary_beside(target):
    """An empty file under a temporary name in target's folder, with the
    permissions a new file gets."""
    folder = os.path.dirname(target) or "."
    if os.path.isdir(target):
        raise Failure(f"cannot write {target}: it is a folder")
    try:
        handle, temporary = tempfile.mkstemp(prefix="." + os.path.basename(target) + ".",
                                             suffix=".partial", dir=folder)
    except OSError as error:
        raise Failure(f"cannot write {target}: {error.strerror}") from None
    os.close(handle)
    umask = os.umask(0)
    os.umask(umask)
    os.chmod(temporary, 0o666 & ~umask)
    return temporary


def write_all(outputs):
    """Calls write(path) for each (target, write) on a temporary file in the
    target's folder, and only when every one has returned renames them to
    their targets; on any failure the temporary files go and no target is
    touched."""
    written = []
    try:
        for target, write in outputs:
            written.append((temporary_beside(target), target))
            try:
                write(os.path.abspath(written[-1][0]))
            except OSError as error:
                raise Failure(f"cannot write {target}: {error.strerror or first_line(error)}") from None
        while written:
            temporary, target = written[0]
            try:
                os.replace(temporary, target)
            except OSError as error:
                raise Failure(f"cannot write {target}: {error.strerror}") from None
            written.pop(0)
    finally:
        for temporary, _ in written:
            os.unlink(temporary)


# --- The table -------------------------------------------------------------


def read_table(path):
    import pandas as pd

    try:
        table = pd.read_csv(path, dtype={"fnv1a": str, "init": str, "engine": str, "rule": str})
    except (OSError, ValueError) as error:
        raise Refusal(f"cannot read {path}: {first_line(error)}") from None
    if "engine" not in table.columns and "init" in table.columns:
        # A table from before the engines were a column: the exact engine's.
        table.insert(table.columns.get_loc("init") + 1, "engine", "exact")
    if "rule" not in table.columns and "engine" in table.columns:
        # A table from before the rules were a column: the Glauber rule's.
        table.insert(table.columns.get_loc("engine") + 1, "rule", "glauber")
    missing = [column for column in NEEDED if column not in table.columns]
    if missing:
        raise Refusal(f"{path} lacks the columns {', '.join(missing)}")
    if table.empty:
        raise Refusal(f"{path} has no rows")
    for column in table.columns:
        if column not in TEXT_COLUMNS and not pd.api.types.is_numeric_dtype(table[column]):
            raise Refusal(f"{path} is not a table of coordgame-headless: column {column} holds text")
    if table[NEEDED].isna().any().any() or (table["L"] <= 0).any():
        raise Refusal(f"{path} is not a table of coordgame-headless: empty or non-positive fields")
    twice = table.duplicated(RUN + ["sweep"])
    if twice.any():
        row = table[twice].iloc[0]
        raise Refusal(f"{path} holds two rows of the run {describe(row, RUN)} at sweep {row['sweep']}")
    return table


def describe(row, names):
    return " ".join(f"{name}={number(row[name])}" for name in names)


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
    import pandas as pd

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


class Colours:
    """Colours for the groups, following the parameters that vary: a
    colormap over the sorted values of the one that varies, or over the
    sorted combinations when several do."""

    def __init__(self, table, keys):
        import matplotlib
        import matplotlib.colors

        self.varying = [p for p in PARAMETERS if table[p].nunique() > 1]
        self.fixed = [p for p in PARAMETERS if p not in self.varying]
        self.constants = {p: table[p].iloc[0] for p in self.fixed}
        index = [PARAMETERS.index(p) for p in self.varying]
        self.values = sorted({tuple(key[i] for i in index) for key in keys},
                             key=lambda v: [sort_key(x) for x in v])
        self.rank = {v: i for i, v in enumerate(self.values)}
        self.index = index
        self.count = len(self.values)
        # viridis short of its palest yellow, which fades into the white
        ramp = matplotlib.colormaps["viridis"]
        self.colours = [ramp(0.9 * i / max(self.count - 1, 1)) for i in range(self.count)]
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
        import matplotlib.cm
        import matplotlib.colors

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
        axes.legend(handles=handles, loc="upper left", bbox_to_anchor=(1.02, 1),
                    ncols=self.legend_columns(),
                    fontsize="small" if len(handles) <= 24 else "x-small",
                    title=" ".join(self.varying), frameon=False)


# --- Lines against sweeps --------------------------------------------------


def draw_lines(table, options):
    import matplotlib.pyplot as plt
    import pandas as pd

    source = options["table"]
    if options["column"] is None:
        panels = [("ones_fraction", False), ("interface_density", True)]
    else:
        panels = [(options["column"], False)]
    values = [quantity(table, column, source) for column, _ in panels]

    groups = groups_of(table)
    keys = [key for key, _ in groups]
    colours = Colours(table, keys)
    legend_columns = 0 if colours.uses_colourbar() or not colours.varying else colours.legend_columns()
    figure, axes = plt.subplots(1, len(panels), figsize=(7 * len(panels) + 1 + 2.2 * legend_columns, 5.5),
                                squeeze=False, layout="constrained")
    axes = axes[0]
    handles, exported, seed_counts = [], [], set()
    log_means = []  # the means drawn on log axes, which set their range
    for key, rows in groups:
        colour = colours.of(key)
        for panel, ((column, loglog), (series, _)) in enumerate(zip(panels, values)):
            mean, stderr, seeds = seed_statistics(rows, series)
            seed_counts.add(seeds)
            exported.append(pd.DataFrame({
                **{p: number(v) for p, v in zip(PARAMETERS, key)},
                "quantity": column, "sweep": mean.index, "seeds": seeds,
                "mean": mean.values, "stderr": stderr.values}))
            if loglog:
                # Sweep 0 and a lattice without interfaces have no place on log axes.
                shown = (mean.index > 0) & (mean.values > 0)
                mean, stderr = mean[shown], stderr[shown]
                log_means.extend(mean.values)
            (line,) = axes[panel].plot(mean.index, mean.values, color=colour, linewidth=1.2,
                                       label=colours.label(key))
            if seeds > 1:
                axes[panel].fill_between(mean.index, (mean - stderr).values, (mean + stderr).values,
                                         color=colour, alpha=0.2, linewidth=0)
            if panel == 0:
                handles.append(line)

    for panel, ((column, loglog), (_, caption)) in enumerate(zip(panels, values)):
        ax = axes[panel]
        ax.set(xlabel="sweeps", ylabel=caption)
        if loglog:
            ax.set(xscale="log", yscale="log", title="Interface density")
            # A band that reaches 0 runs off the bottom rather than
            # stretching the axis down by decades.
            if log_means:
                ax.set_ylim(min(log_means) / 1.5, max(log_means) * 1.5)
        elif column == "ones_fraction":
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
    data = pd.concat(exported, ignore_index=True)
    return figure, data


# --- Heat maps -------------------------------------------------------------


def draw_map(table, options):
    import matplotlib.pyplot as plt
    import numpy as np

    source = options["table"]
    x, y = options["map"]
    for axis in (x, y):
        if axis == "seed":
            raise Refusal("--map: seed cannot be an axis, the map averages over the seeds")
        if axis not in table.columns and axis not in DERIVED:
            raise Refusal(f"--map: no column {axis} in {source}")
        if axis not in PARAMETERS:
            raise Refusal(f"--map: {axis} is not a parameter of the runs ({', '.join(PARAMETERS)})")
        if table[axis].nunique() < 2:
            raise Refusal(f"--map: {axis} does not vary in {source} (every run has "
                          f"{axis}={number(table[axis].iloc[0])})")
    column = options["column"] or "ones_fraction"
    series, caption = quantity(table, column, source)
    table = table.assign(_value=series)

    sweep = options["sweep"]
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
    figure, axes = plt.subplots(lines, columns, figsize=(size * columns + 1.5, size * lines + 0.6),
                                squeeze=False, layout="constrained")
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
        for name, values, set_ticks in ((x, xs, ax.set_xticks), (y, ys, ax.set_yticks)):
            step = max(1, math.ceil(len(values) / 12))
            ticks = list(range(0, len(values), step))
            set_ticks(ticks, labels=[number(values[i]) for i in ticks])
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


def make_movie(folder, target, fps):
    from PIL import Image, ImageDraw, ImageFont

    frames = frames_in(folder)
    ffmpeg = shutil.which("ffmpeg")
    if ffmpeg is None:
        raise Failure("ffmpeg is missing (Debian's package ffmpeg)")

    def load(name):
        try:
            with Image.open(os.path.join(folder, name)) as image:
                return image.convert("RGB")
        except (OSError, ValueError) as error:
            raise Refusal(f"cannot read the frame {os.path.join(folder, name)}: {first_line(error)}") from None

    first = load(frames[0][1])
    width, height = first.size
    scale = max(1, MOVIE_SIZE // max(width, height))
    font_size = max(14, width * scale // 28)
    try:
        font = ImageFont.truetype(FONT, font_size)
    except OSError:
        font = ImageFont.load_default()
    strip = font_size * 3 // 2
    # H.264 in 4:2:0 needs even sizes: the picture is padded with the
    # caption's grey.
    canvas = (width * scale + width * scale % 2, height * scale + strip + (height * scale + strip) % 2)
    grey = (64, 64, 64)

    def picture(sweep, image):
        if image.size != (width, height):
            raise Refusal(f"the frame of sweep {sweep} is {image.size[0]} x {image.size[1]} pixels, "
                          f"the first {width} x {height}")
        out = Image.new("RGB", canvas, grey)
        out.paste(image.resize((width * scale, height * scale), Image.NEAREST), (0, 0))
        ImageDraw.Draw(out).text((font_size // 2, height * scale + strip // 2), f"sweep {sweep}",
                                 fill=(255, 255, 255), font=font, anchor="lm")
        return out.tobytes()

    def write(path):
        # Raw pictures on a pipe: no file names for ffmpeg to read as
        # patterns, and the output's absolute path cannot pass for an option.
        command = [ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                   "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", f"{canvas[0]}x{canvas[1]}",
                   "-framerate", f"{fps:g}", "-i", "pipe:0",
                   "-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags", "+faststart",
                   "-f", "mp4", path]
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

    write_all([(target, write)])


# --- Main ------------------------------------------------------------------


def print_usage():
    """--help. A reader that went away ends the process by SIGPIPE, as it
    ends any filter writing to it; another write error is one line on
    standard error and status 1."""
    try:
        sys.stdout.write(USAGE + "\n")
        sys.stdout.flush()
    except BrokenPipeError:
        # Python ignores SIGPIPE; the default action is put back and taken.
        # Standard output goes to /dev/null first, so that nothing is
        # flushed into the broken pipe on the way out.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGPIPE)
    except OSError as error:
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        print(f"{NAME}: cannot write the help to standard output: {error.strerror}", file=sys.stderr)
        return 1
    return 0


def main(argv):
    if len(argv) == 2 and argv[1] in ("-h", "--help"):
        return print_usage()
    try:
        options = parse(argv)
        if options["movie"]:
            make_movie(*options["movie"], options["fps"])
            return 0
        # Loaded only for a plot, so that --help needs nothing beyond Python.
        import matplotlib

        matplotlib.use("Agg")
        table = read_table(options["table"])
        figure, data = (draw_map if options["map"] else draw_lines)(table, options)
        outputs = [(options["target"], lambda path: figure.savefig(path, dpi=100, format=options["format"]))]
        if options["data"] is not None:
            outputs.append((options["data"], lambda path: data.to_csv(path, index=False)))
        write_all(outputs)
    except Refusal as error:
        print(f"{NAME}: {error}", file=sys.stderr)
        return 2
    except Failure as error:
        print(f"{NAME}: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
