#!/usr/bin/python3
"""The command coordgame-plot: draws the tables and frames of
coordgame-headless with the Python module coordgame.plot; USAGE says how.

This file parses the command line, reads the table and writes the files
(each under a temporary name, renamed when all are whole); the pictures are
coordgame.plot's. The module is taken from beside this command: in a
checkout python/ (this file is tools/plot.py), installed
share/coordgame/python (the program's package carries its own copy, which
needs no compiled module); else from wherever Python finds it.
"""

import math
import os
import re
import signal
import sys


def find_plot_module():
    here = os.path.dirname(os.path.realpath(__file__))
    for folder in (os.path.join(here, "..", "python"), os.path.join(here, "..", "share", "coordgame", "python")):
        if os.path.isfile(os.path.join(folder, "coordgame", "plot.py")):
            sys.path.insert(0, os.path.normpath(folder))
            break
    from coordgame import plot

    return plot


NAME = os.path.basename(sys.argv[0])
USAGE = f"""Usage: {NAME} TABLE.csv [PLOT.png] [--column C] [--data FILE.csv]
  or:  {NAME} TABLE.csv [PLOT.png] --against X [--after N] [--column C] [--data FILE.csv]
  or:  {NAME} TABLE.csv [PLOT.png] --map X,Y [--column C] [--sweep N] [--data FILE.csv]
  or:  {NAME} --movie DIR OUT.mp4 [--fps N]

Draws a table written by coordgame-headless as one picture (by default
TABLE.png beside the table) in the format its name ends in: .png, .jpg or
.jpeg, .svg or .pdf. A run is a job of the table, one L, init, engine, rule,
K, T, S and seed (a table without the engine or rule column is the exact
engine's under Glauber's rule); runs that differ only in the seed are drawn
as their mean, with a band of one standard error on either side (the sample
standard deviation over the seeds divided by the square root of their
number; no band for a single seed), at the sweeps where every one of those
seeds has a row. Colours follow the parameter that varies (over the
combinations when several do), from a legend or a colour bar; the parameters
that do not vary are named above the panels. Fractions use each row's own L:
L x L sites and 2 L x L neighbouring pairs.

Without --column or --map there are two panels: the fraction of sites
holding 1 against sweeps, and the density of interfaces (neighbouring pairs
holding different strategies) against sweeps on log-log axes.

Options:
  --column C           one panel of column C against sweeps; C is a numeric
                       column of the table or one of ones_fraction,
                       interface_density and largest_cluster_fraction (with
                       --clusters), worked out from each row
  --against X          C (by default ones_fraction) against the numeric
                       parameter X of the runs (L, K, T or S) that varies: each
                       run's value at its last row, or averaged over its
                       rows after --after N, then the mean over the seeds
                       with a bar of one standard error, one line for each
                       value of the other parameters that vary
  --after N            with --against, average each run over its rows after
                       sweep N (a steady state)
  --map X,Y            a heat map over two parameters of the runs (L, init,
                       engine, rule, K, T, S) that vary, X across and Y up:
                       C (by default ones_fraction) averaged over the seeds,
                       one panel for each value of any other parameter that
                       varies; the T-S phase diagram is --map T,S
  --sweep N            the map at sweep N, which every run must have a row
                       at (by default each run's last row)
  --data FILE.csv      also write the numbers drawn: for lines the columns
                       L,init,engine,rule,K,T,S,quantity,sweep,seeds,mean,
                       stderr, for --against and a map the parameters that
                       vary, then seeds,mean,stderr
  --movie DIR OUT.mp4  make an H.264 movie of the frames in DIR, as --frames
                       writes them (sweep-NNNNNN.png; a scan's frames folder
                       holds one such folder for each job), in order of
                       sweep, each with its sweep written below the lattice;
                       a small lattice is scaled up by a whole factor to
                       about 512 pixels, each site a sharp square, and
                       the picture padded to even sizes
  --fps N              frames a second of the movie (default 10)
  --help               show this text

Needs Debian's python3-matplotlib, python3-pandas and python3-numpy; the
movie needs python3-pil and ffmpeg (a missing one is named, with status 1).
The pictures are those of the Python module coordgame.plot (its functions
series, against, phase_map and movie), which this command runs.

Every file is written under a temporary name in its folder and renamed
when complete, so nothing is left behind on a failure.

Exit status: 0 drawn; 1 a file could not be written, ffmpeg failed, or a
package needed is missing; 2 bad usage, a picture's name with another suffix, a table that
cannot be read or is not one of
coordgame-headless, an unknown column, map axes that are no parameter or do
not vary, a sweep not in the table, a folder without frames (one line on
standard error, no file written)."""


class Refusal(Exception):
    """Bad usage: one line on standard error and exit status 2."""


FORMATS = {".png": "png", ".jpg": "jpeg", ".jpeg": "jpeg", ".svg": "svg", ".pdf": "pdf"}


def parse(argv):
    options = {"column": None, "map": None, "sweep": None, "data": None, "movie": None, "fps": None,
               "against": None, "after": None}
    positional = []
    args = iter(argv[1:])
    for arg in args:
        if arg == "--":
            positional.extend(args)
            break
        if arg in ("--column", "--map", "--sweep", "--data", "--fps", "--against", "--after"):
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
        extra = [k for k in ("column", "map", "sweep", "data", "against", "after") if options[k] is not None]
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
    if options["map"] is not None and options["against"] is not None:
        raise Refusal("--map and --against draw different pictures: one at a time")
    if options["after"] is not None:
        if options["against"] is None:
            raise Refusal("--after goes with --against")
        if not re.fullmatch(r"[0-9]+", options["after"]):
            raise Refusal(f"--after {options['after']}: a number of sweeps expected")
        options["after"] = int(options["after"])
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


def read_table(plot, path):
    pd = plot.need("pandas")
    try:
        table = pd.read_csv(path, dtype={"fnv1a": str, "init": str, "engine": str, "rule": str})
    except (OSError, ValueError) as error:
        raise Refusal(f"cannot read {path}: {plot.first_line(error)}") from None
    return plot.checked(table, path)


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
        plot = find_plot_module()
        try:
            if options["movie"]:
                plot.movie(*options["movie"], options["fps"])
                return 0
            table = read_table(plot, options["table"])
            if options["map"]:
                figure, data = plot.draw_map(table, *options["map"], options["column"], options["sweep"],
                                             options["table"], "--map")
            elif options["against"]:
                figure, data = plot.draw_against(table, options["against"], options["column"], options["after"],
                                                 options["table"], "--against")
            else:
                figure, data = plot.draw_series(table, options["column"], options["table"])
            outputs = [(options["target"], lambda path: figure.savefig(path, dpi=100, format=options["format"]))]
            if options["data"] is not None:
                outputs.append((options["data"], lambda path: data.to_csv(path, index=False)))
            plot.write_all(outputs)
        except plot.Refusal as error:
            raise Refusal(str(error)) from None
    except Refusal as error:
        print(f"{NAME}: {error}", file=sys.stderr)
        return 2
    except ImportError as error:
        # A package that is missing: coordgame.plot names its Debian package.
        print(f"{NAME}: {error}", file=sys.stderr)
        return 1
    except OSError as error:
        where = f"{error.filename}: " if error.filename else ""
        print(f"{NAME}: cannot write {where}{error.strerror or error}", file=sys.stderr)
        return 1
    except RuntimeError as error:
        print(f"{NAME}: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
