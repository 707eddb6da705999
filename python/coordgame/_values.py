"""Arguments as the command takes them.

Every value goes to the study library's own parsers as the text the command
line would hold, so that it is checked the same way and refused with the
same message, naming the keyword (``K``) where the command names the option
(``--K``). Numbers become their shortest text that reads back as the same
number; lists and numpy arrays become comma-separated lists; strings are
taken as written, ranges (``"1-20"``, ``"0.3:0.1:0.6"``, ``"0.05:*2:1"``)
included.
"""

import numbers

import numpy as np

from . import _coordgame

LAST_SWEEP = _coordgame.last_sweep


def text_of(name, value):
    """One value as the command line would hold it; TypeError for a value of
    another kind than a number or a string."""
    if isinstance(value, str):
        return value
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be a number or a string, not {type(value).__name__}")
    if isinstance(value, numbers.Integral):
        return str(int(value))
    if isinstance(value, numbers.Real):
        return repr(float(value))
    raise TypeError(f"{name} must be a number or a string, not {type(value).__name__}")


def list_text(name, values):
    """One value, a list, a tuple, a range or a 1-D numpy array of values, or a string
    of the command's lists and ranges, as one comma-separated list."""
    if isinstance(values, np.ndarray):
        if values.ndim > 1:
            raise ValueError(f"{name} must be one value or a list of values, not a {values.ndim}-D array")
        values = values.tolist()
    if isinstance(values, (list, tuple, range)):
        return ",".join(text_of(name, value) for value in values)
    return text_of(name, values)


def one(name, values):
    """The single value of a list that must hold one."""
    if len(values) != 1:
        raise ValueError(f"{name} takes one value here, not {len(values)}")
    return values[0]


def sweeps_count(name, value):
    """A number of sweeps, 0 to 2147483647."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be a whole number, not {type(value).__name__}")
    return _coordgame.parse_count(name, str(int(value)), 0, LAST_SWEEP)


def schedule(name, value):
    """None, a whole number K or "log:N", checked; None stays None."""
    if value is None:
        return None
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (numbers.Integral, str)):
        raise TypeError(f"{name} must be a whole number or a string such as 'log:10', not {type(value).__name__}")
    return _coordgame.parse_schedule(name, str(int(value)) if not isinstance(value, str) else value)


def until(value):
    """None, "consensus" or "majority:F", checked."""
    if value is None:
        return None
    if not isinstance(value, str):
        raise TypeError(f"until must be a string such as 'consensus' or 'majority:0.9', not {type(value).__name__}")
    return _coordgame.parse_until("until", value)


def flag(name, value):
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be True or False, not {type(value).__name__}")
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
