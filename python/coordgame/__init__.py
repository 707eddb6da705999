"""The coordination game with Glauber dynamics, for notebooks and scripts.

Players on an L x L periodic lattice play a 2 x 2 coordination game with
their four nearest neighbours (payoffs R = 1, P = 0, T and S) and change
strategy by Glauber dynamics at noise K. This package runs the engines of
``coordgame-headless``: the exact one, which is the ``coordgame`` window's,
and the rejection-free one (``engine="rejection-free"``), the same dynamics
in law. The same arguments give the same rows as the command, bit for bit,
on every machine.

- ``Simulation``: one run as an object; ``run`` it a number of sweeps at a
  time and get its rows as a pandas DataFrame, look at ``lattice`` as a
  numpy array, save it as a picture, copy or pickle it.
- ``scan``: every combination of lists of parameters, on threads of this process,
  as one DataFrame equal to the command's table.
- ``coordgame.plot``: the plots of ``coordgame-plot`` on a DataFrame (seed
  means against sweeps, heat maps) and movies of frames; it needs
  matplotlib, and imports without the compiled module.
- ``__version__``: the programs' version; ``sweep_path``: the way of
  sweeping in use (``avx512``, ``avx2`` or ``portable``; the environment
  variable COORDGAME_SIMD chooses another, as for the programs).
"""

__all__ = ["Simulation", "scan", "__version__", "sweep_path"]

try:
    from . import _coordgame
except ImportError as _error:
    # Only coordgame.plot works without the compiled module (the plot
    # command's copy of the package has none); the rest says what is missing.
    _missing = _error

    def __getattr__(name):
        if name in __all__:
            raise ImportError(f"coordgame.{name} needs the compiled module coordgame._coordgame, which is missing "
                              f"({_missing}): build it (tools/start.sh) or install Debian's package "
                              f"python3-coordgame") from None
        raise AttributeError(f"module 'coordgame' has no attribute '{name}'")
else:
    from ._scan import scan
    from ._simulation import Simulation

    __version__ = _coordgame.version
    sweep_path = _coordgame.sweep_path
