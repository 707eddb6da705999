"""Hostile arguments: every value the command refuses raises ValueError with
its message naming the keyword, a wrong kind TypeError (a float, bool or
string where a whole number is needed, a string where a real number is), a
file that cannot be read or written OSError naming the path given, before
any work starts; nothing crashes the interpreter."""

import math
import os

import numpy as np
import pytest

import coordgame

CASES = [
    # (what is called, the exception, what its message holds)
    (lambda: coordgame.Simulation(K=math.nan), ValueError, "K must be a finite number, not nan"),
    (lambda: coordgame.Simulation(T=math.inf), ValueError, "T must be a finite number, not inf"),
    (lambda: coordgame.Simulation(K=-0.2), ValueError, "K must be at least 0, not -0.2"),
    (lambda: coordgame.Simulation(K="0.2,0.3"), TypeError, "K must be a real number, not the string '0.2,0.3'"),
    (lambda: coordgame.Simulation(T="0.5"), TypeError, "T must be a real number, not the string '0.5'"),
    (lambda: coordgame.Simulation(S=False), TypeError, "S must be a real number, not bool"),
    (lambda: coordgame.Simulation(L=10**30), ValueError, "L 1000000000000000000000000000000 is out of range"),
    (lambda: coordgame.Simulation(L=100000), ValueError, "L must be from 8 to 4096, not 100000"),
    (lambda: coordgame.Simulation(L=7.5), TypeError, "L must be a whole number, not float"),
    (lambda: coordgame.Simulation(L=64.0), TypeError, "L must be a whole number, not float"),
    (lambda: coordgame.Simulation(L="64"), TypeError, "L must be a whole number, not the string '64'"),
    (lambda: coordgame.Simulation(L=np.float64(64)), TypeError, "L must be a whole number, not float64"),
    (lambda: coordgame.Simulation(seed=0), ValueError, "seed must be from 1 to 2147483646, not 0"),
    (lambda: coordgame.Simulation(seed=True), TypeError, "seed must be a whole number, not bool"),
    (lambda: coordgame.Simulation(K=[0.2]), TypeError, "K must be a real number, not list"),
    (lambda: coordgame.Simulation(engine=1), TypeError, "engine must be a string, not int"),
    (lambda: coordgame.Simulation(init="square"), ValueError, "init has an unknown start 'square'"),
    (lambda: coordgame.Simulation(init="droplet:-3"), ValueError, "init droplet:-3: the radius must not be negative"),
    (lambda: coordgame.Simulation(init=3), TypeError, "init must be a string or a 2-D numpy array"),
    (lambda: coordgame.Simulation(L=8, init=np.zeros((8, 8, 2), dtype=int)), ValueError, "not a 3-D array"),
    (lambda: coordgame.Simulation(L=8, init=np.zeros((8, 9), dtype=int)), ValueError, "8 x 9 array, not 8 x 8"),
    (lambda: coordgame.Simulation(L=8, init=np.zeros((16, 16), dtype=int)[::2, 1::2] + 2), ValueError,
     "init holds 2 at [0, 0]"),
    (lambda: coordgame.Simulation(L=8, init=np.zeros((8, 8))), TypeError, "integers or booleans, not of float64"),
    (lambda: coordgame.Simulation(L=8, init="/nonexistent/start.png"), OSError, "start.png"),
    (lambda: coordgame.Simulation().run(-1), ValueError, "sweeps must be at least 0, not -1"),
    (lambda: coordgame.Simulation().run(2**40), ValueError, "sweeps must be at most 2147483647, not 1099511627776"),
    (lambda: coordgame.Simulation().run(1.5), TypeError, "sweeps must be a whole number"),
    (lambda: coordgame.Simulation().run(100.0), TypeError, "sweeps must be a whole number, not float"),
    (lambda: coordgame.Simulation().run("100"), TypeError, "sweeps must be a whole number, not the string '100'"),
    (lambda: coordgame.Simulation().run(3, every=2.0), TypeError, "every must be a whole number or a string"),
    (lambda: coordgame.Simulation().run(3, every="10"), TypeError, "not the string '10'"),
    (lambda: coordgame.Simulation().run(3, every=True), TypeError, "every must be a whole number or a string"),
    (lambda: coordgame.Simulation().run(3, progress="yes"), TypeError, "progress must be None, True or False"),
    (lambda: coordgame.Simulation().run(3, live=1), TypeError, "live must be True or False"),
    (lambda: coordgame.Simulation().run(3, on_row=3), TypeError, "on_row must be a function of one row"),
    (lambda: coordgame.Simulation().run(3, frame_every=2), ValueError, "frame_every needs frames=FOLDER"),
    (lambda: coordgame.Simulation(L=8).run(3, frames="/proc/frames"), OSError, "/proc/frames"),
    (lambda: coordgame.Simulation(L=8).run(3, frames="f", frame_every="log:0"), ValueError,
     "frame_every needs K or log:N"),
    (lambda: coordgame.Simulation(L=8).image(scale=0), ValueError, "scale must be at least 1, not 0"),
    (lambda: coordgame.Simulation(L=8).image(scale=2.0), TypeError, "scale must be a whole number, not float"),
    (lambda: coordgame.Simulation().run(3, every=0), ValueError, "every needs K or log:N"),
    (lambda: coordgame.Simulation().run(3, every="log:x"), ValueError, "every needs K or log:N"),
    (lambda: coordgame.Simulation().run(3, until="forever"), ValueError, "until needs consensus or majority:F"),
    (lambda: coordgame.Simulation().run(3, until="majority:0.5"), ValueError, "until majority:F needs 0.5 < F <= 1"),
    (lambda: coordgame.Simulation().run(3, clusters="yes"), TypeError, "clusters must be True or False"),
    (lambda: coordgame.Simulation(L=8).save_image("end.jpg"), ValueError, "ending in .png"),
    (lambda: coordgame.Simulation(L=8).save_image("/nonexistent/folder/end.png"), OSError,
     "No such file or directory: '/nonexistent/folder/end.png'"),
    (lambda: coordgame.Simulation(L=8).save_image("/proc/end.png"), OSError, ""),
    (lambda: coordgame.Simulation(engine="fast"), ValueError, "engine has an unknown engine 'fast'"),
    (lambda: coordgame.scan(3, engine="exact,exact"), ValueError, "engine lists exact more than once"),
    (lambda: coordgame.scan(3, K="0.1:0:0.5"), ValueError, "K 0.1:0:0.5 has a step of 0"),
    (lambda: coordgame.scan(3, seed="1-50000", K=[0.1, 0.2, 0.3]), ValueError, "the scan has more than 100000 jobs"),
    (lambda: coordgame.scan(3, L=np.zeros((2, 2))), ValueError, "not a 2-D array"),
    (lambda: coordgame.scan(3, jobs=0), ValueError, "jobs must be from 1 to 256, not 0"),
    (lambda: coordgame.scan(3, jobs=2.0), TypeError, "jobs must be a whole number, not float"),
    (lambda: coordgame.scan("10"), TypeError, "sweeps must be a whole number, not the string '10'"),
    (lambda: coordgame.scan(3, L=64.0), TypeError, "L must be a whole number, not float"),
    (lambda: coordgame.scan(3, L=[16, 32.0]), TypeError, "L must be a whole number, not float"),
    (lambda: coordgame.scan(3, seed=np.array([1.0, 2.0])), TypeError, "seed must be a whole number, not float"),
    (lambda: coordgame.scan(3, K=["0.1", 0.2]), TypeError, "K must be a real number, not the string '0.1'"),
    (lambda: coordgame.scan(3, seed="1-x"), ValueError, "seed"),
    (lambda: coordgame.scan(3, T=[]), ValueError, "T has an empty item"),
]


@pytest.mark.parametrize("case", range(len(CASES)))
def test_refused_before_any_work(case):
    call, error, message = CASES[case]
    with pytest.raises(error) as raised:
        call()
    assert message in str(raised.value)


def test_numpy_numbers_are_numbers_and_the_commands_strings_are_a_scans_axes():
    sim = coordgame.Simulation(L=np.int64(16), seed=np.int32(3), K=np.float32(0.25), T=np.int8(1), S=-0.5)
    assert (sim.L, sim.seed, sim.K, sim.T, sim.S) == (16, 3, 0.25, 1.0, -0.5)
    assert len(sim.run(np.uint16(4), every=np.int64(2))) == 3
    table = coordgame.scan(np.int64(2), L=np.array([8, 12]), seed="1-2", K="0.1:0.1:0.2", jobs=np.int8(2),
                           progress=False)
    assert sorted(set(table["L"])) == [8, 12] and sorted(set(table["K"])) == [0.1, 0.2]
    assert len(table) == 2 * 2 * 2 * 2


def test_a_picture_that_is_not_black_and_white_is_refused(tmp_path):
    from PIL import Image
    grey = np.zeros((8, 8), dtype=np.uint8)
    grey[3, 5] = 128
    Image.fromarray(grey).save(tmp_path / "grey.png")
    with pytest.raises(ValueError, match=r"init: '.*grey.png' has pixel \(5, 3\) that is neither pure black"):
        coordgame.Simulation(L=8, init=str(tmp_path / "grey.png"))
    with pytest.raises(ValueError, match="is 8 x 8 pixels, not 16 x 16"):
        coordgame.Simulation(L=16, init=str(tmp_path / "grey.png"))
    (tmp_path / "text.png").write_text("not a picture")
    with pytest.raises(ValueError, match="is not a PNG picture that can be read"):
        coordgame.Simulation(L=8, init=str(tmp_path / "text.png"))


def test_an_image_replaces_only_a_regular_file(tmp_path):
    sim = coordgame.Simulation(L=8)
    os.mkfifo(tmp_path / "fifo.png")
    (tmp_path / "folder.png").mkdir()
    for name in ("fifo.png", "folder.png"):
        with pytest.raises(OSError, match="not a regular file"):
            sim.save_image(tmp_path / name)
    assert sorted(os.listdir(tmp_path)) == ["fifo.png", "folder.png"]
