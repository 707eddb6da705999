"""How a simulation shows itself, and what a run shows as it goes.

A simulation is shown as a picture of its whole lattice, strategy 0 black
and 1 white, x across and y down as the command's ``--image`` draws it,
drawn by the study library: a small lattice scaled up by a whole factor to
at least 300 pixels, one wider than 1024 sites reduced by a whole factor,
each pixel then the grey of the share of 1s in its block of sites. Beside
the picture, in HTML, stand the simulation's parameters, its sweep and its
last row.

As a run goes, a progress bar (tqdm's, a widget where ipywidgets renders)
counts its sweeps, and a live picture (one display of IPython's, updated in
place through its display handle) follows its lattice about twice a second.
Both are driven by the run's tick, which the compiled module calls about
ten times a second at a sweep boundary. A live picture is only shown in an
IPython kernel (Jupyter, VS Code, a notebook executed by nbclient);
elsewhere asking for one warns once and does nothing else.
"""

import base64
import html
import sys
import time
import warnings

from . import _coordgame

LIVE_INTERVAL = 0.5  # seconds between two pictures of a live run

_warned = set()


def warn_once(key, message):
    if key not in _warned:
        _warned.add(key)
        warnings.warn(message, stacklevel=4)


def in_notebook():
    """Whether this is an IPython kernel, which renders pictures and widgets
    (the test tqdm.auto makes too)."""
    ipython = sys.modules.get("IPython")
    if ipython is None:
        return False
    try:
        shell = ipython.get_ipython()
        return shell is not None and "IPKernelApp" in shell.config
    except Exception:  # an IPython too old or too odd to tell
        return False


def in_terminal():
    try:
        return sys.stderr is not None and sys.stderr.isatty()
    except (AttributeError, ValueError):
        return False


def wants_progress(progress):
    """progress=None: a bar in a notebook or a terminal, none otherwise;
    True always, False never."""
    if progress is None:
        return in_notebook() or in_terminal()
    if not isinstance(progress, bool):
        raise TypeError(f"progress must be None, True or False, not {type(progress).__name__}")
    return progress


def widgets_render():
    """Whether ipywidgets is of the widget protocol (version 7 on) that
    today's notebooks (JupyterLab, VS Code) and nbclient render; Debian 12's
    ipywidgets 6 speaks an older one, which makes nbclient fail."""
    try:
        import ipywidgets
    except ImportError:
        return False
    return tuple(getattr(ipywidgets, "version_info", (0,))) >= (7,)


def progress_bar(total, unit, description):
    """A bar of tqdm.auto: a widget in a notebook where ipywidgets renders,
    the text bar elsewhere; None (after a warning naming the Debian
    package) where tqdm is missing."""
    try:
        from tqdm.auto import tqdm
    except ImportError:
        warn_once("tqdm", "no progress bar: it needs tqdm, from Debian's package python3-tqdm")
        return None
    if in_notebook() and not widgets_render():
        from tqdm.std import tqdm
    return tqdm(total=total, unit=unit, desc=description)


def picture_width(side):
    scale, reduction = _coordgame.shown_size(side)
    return side * scale if reduction == 1 else -(-side // reduction)


def reduction_note(side):
    """What a reduced picture shows, or "" for one of every site."""
    _, reduction = _coordgame.shown_size(side)
    if reduction == 1:
        return ""
    return (f"shown at 1:{reduction}: each pixel is a block of {reduction} x {reduction} sites, "
            f"in the grey of the share of them holding 1")


def html_of(sim, png):
    """The picture `png` of the simulation beside its parameters, its sweep
    and its last row."""
    width = picture_width(sim.L)
    source = base64.b64encode(png).decode("ascii")
    cell = 'style="text-align:left;padding:0 0.6em 0 0"'
    parameters = "".join(f"<tr><th {cell}>{html.escape(name)}</th><td {cell}>{html.escape(str(value))}</td></tr>"
                         for name, value in sim._parameters.items())
    sweep = sim.sweep
    parts = [f'<img src="data:image/png;base64,{source}" width="{width}" height="{width}" '
             f'style="image-rendering:pixelated;image-rendering:crisp-edges" '
             f'alt="the lattice of the simulation at sweep {sweep}">',
             f"<table><caption>Simulation at sweep {sweep}</caption>{parameters}</table>"]
    last = sim._job.last_row()
    if last is not None:
        values = "".join(f"<tr><th {cell}>{html.escape(name)}</th><td {cell}>{html.escape(str(column[0]))}</td></tr>"
                         for name, column in last.items())
        parts.append(f"<table><caption>last row</caption>{values}</table>")
    note = reduction_note(sim.L)
    caption = f'<div style="font-size:smaller">{html.escape(note)}</div>' if note else ""
    return ('<div style="display:flex;flex-wrap:wrap;gap:1.5em;align-items:flex-start">'
            + "".join(parts) + "</div>" + caption)


def bundle(sim):
    """What IPython displays for the simulation: its picture, the picture
    with its parameters, and its text."""
    png = sim._job.shown(0, True)
    return {"image/png": base64.b64encode(png).decode("ascii"), "text/html": html_of(sim, png),
            "text/plain": repr(sim)}


class LiveView:
    """One displayed picture of a simulation, shown when made and kept up to
    date in place about twice a second."""

    def __init__(self, sim):
        self._sim = sim
        self._handle = None
        if not in_notebook():
            warn_once("live", "live=True shows the lattice in a notebook (an IPython kernel) only: "
                              "nothing is shown here")
            return
        try:
            from IPython.display import display
            self._handle = display(bundle(sim), raw=True, display_id=True)
        except Exception as error:  # a display that fails never ends the run
            self._give_up(error)
        self._shown = time.monotonic()

    def tick(self):
        if self._handle is not None and time.monotonic() - self._shown >= LIVE_INTERVAL:
            self.show()

    def show(self):
        if self._handle is None:
            return
        try:
            self._handle.update(bundle(self._sim), raw=True)
        except Exception as error:
            self._give_up(error)
        self._shown = time.monotonic()

    def _give_up(self, error):
        self._handle = None
        warn_once("live-failed", f"live=True: the picture cannot be shown ({error}); the run goes on without it")
