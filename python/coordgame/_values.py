"""Arguments as the command takes them, checked as numpy users expect.

Every value goes to the study library's own parsers as the text the command
line would hold, so that it is checked the same way and refused with the
same message, naming the keyword (``K``) where the command names the option
(``--K``).

The kinds are checked first, with TypeError for a value of the wrong kind:
a whole number (``L``, ``seed``, ``sweeps``, ``jobs``, ``every=K``) is an
int or a numpy integer, never a float, a bool or a string; a real number
(``K``, ``T``, ``S`` of a Simulation) is an int, a float or a numpy number,
never a bool or a string. A scan's axes also take the command's list and
range strings whole (``seed="1-4"``, ``K="0.1:0.1:0.5"``), and lists,
tuples, ranges and 1-D numpy arrays of values of their kind. A value of the
right kind that is refused raises ValueError naming the keyword.
"""

import numbers
import os
import re

import numpy as np

from . import _coordgame

LAST_SWEEP = _coordgame.last_sweep


def kind_of(value):
    """How a message names a value's kind: "the string '64'", "float", "bool"."""
    if isinstance(value, str):
        return f"the string {value!r}"
    return type(value).__name__


def whole(name, value):
    """A whole number as an int; TypeError for any other kind."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be a whole number, not {kind_of(value)}")
    return int(value)


def real_text(name, value):
    """A real number as the command line would hold it (its shortest text
    that reads back as the same number); TypeError for any other kind."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a real number, not {kind_of(value)}")
    if isinstance(value, numbers.Integral):
        return str(int(value))
    return repr(float(value))


def text(name, value):
    if not isinstance(value, str):
        raise TypeError(f"{name} must be a string, not {kind_of(value)}")
    return value


# How the items of each kind of axis become text.
_ITEM = {"whole": lambda name, value: str(whole(name, value)), "real": real_text, "text": text}


def axis_text(name, values, kind):
    """A scan's axis as one comma-separated list of the command: a string
    as it is, or one value, a list, a tuple, a range or a 1-D numpy array of
    values of `kind` ("whole", "real" or "text")."""
    if isinstance(values, str):
        return values
    if isinstance(values, np.ndarray):
        if values.ndim > 1:
            raise ValueError(f"{name} must be one value or a list of values, not a {values.ndim}-D array")
        values = values.tolist()
    if isinstance(values, (list, tuple, range)):
        return ",".join(_ITEM[kind](name, value) for value in values)
    return _ITEM[kind](name, values)


def one(name, values):
    """The single value of a list that must hold one."""
    if len(values) != 1:
        raise ValueError(f"{name} takes one value here, not {len(values)}")
    return values[0]


def sweeps_count(name, value):
    """A number of sweeps, 0 to 2147483647."""
    return _coordgame.parse_count(name, str(whole(name, value)), 0, LAST_SWEEP)


def schedule(name, value):
    """None, a whole number K or "log:N", checked; None stays None. A whole
    number written as a string is a TypeError, as any other."""
    if value is None:
        return None
    if isinstance(value, str):
        if re.fullmatch(r"\s*[-+]?[0-9]+\s*", value):
            raise TypeError(f"{name} must be a whole number or a string such as 'log:10', not {kind_of(value)}")
        return _coordgame.parse_schedule(name, value)
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be a whole number or a string such as 'log:10', not {kind_of(value)}")
    return _coordgame.parse_schedule(name, str(int(value)))


def until(value):
    """None, "consensus" or "majority:F", checked."""
    if value is None:
        return None
    if not isinstance(value, str):
        raise TypeError(f"until must be a string such as 'consensus' or 'majority:0.9', not {kind_of(value)}")
    return _coordgame.parse_until("until", value)


def flag(name, value):
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be True or False, not {kind_of(value)}")
    return bool(value)


def array_start(init, side):
    """The strategies of a 2-D array start, L x L zeros and ones indexed
    [x, y], as L x L bytes with x outer."""
    if init.dtype.kind not in "biu":
        raise TypeError(f"init must be an array of integers or booleans, not of {init.dtype}")
    if init.ndim != 2:
        raise ValueError(f"init must be a 2-D array of {side} x {side} strategies, not a {init.ndim}-D array")
    if init.shape != (side, side):
        raise ValueError(f"init is a {init.shape[0]} x {init.shape[1]} array, not {side} x {side} as L says")
    wrong = (init != 0) & (init != 1)
    if wrong.any():
        x, y = np.argwhere(wrong)[0]
        raise ValueError(f"init holds {init[x, y]} at [{x}, {y}]; a strategy is 0 or 1")
    return np.ascontiguousarray(init, dtype=np.uint8).tobytes()


def picture_start(path, side):
    """The strategies of the picture at `path` for a side x side lattice, as
    bytes; OSError when it cannot be read, ValueError when it is no such
    picture of pure black and white."""
    with open(path, "rb") as file:
        data = file.read()
    return _coordgame.decode_picture("init", path, data, side).tobytes()


def writable_folder(name, folder):
    """A folder to write files into, made with its parents where missing;
    OSError naming it when it cannot be."""
    if not isinstance(folder, (str, os.PathLike)):
        raise TypeError(f"{name} must be a folder's path, not {kind_of(folder)}")
    folder = os.fspath(folder)
    if not isinstance(folder, str):
        raise TypeError(f"{name} must be a folder's path as a string, not {kind_of(folder)}")
    if folder == "":
        raise ValueError(f"{name} must name a folder, not ''")
    os.makedirs(folder, exist_ok=True)
    if not os.path.isdir(folder):
        raise NotADirectoryError(20, "Not a directory", folder)
    return folder
