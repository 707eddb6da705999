"""The rule axis from Python: a Simulation and a scan of either rule, zero
noise included, give the command's rows; the rule is part of what a pickle
is."""

import pickle

import pandas as pd
import pytest

import coordgame


@pytest.mark.parametrize("simulation, run, options", [
    (dict(L=32, rule="fermi", K=0.1, T=1.02, S=0), dict(sweeps=40, every=10),
     ["--L", 32, "--rule", "fermi", "--K", 0.1, "--T", 1.02, "--S", 0, "--sweeps", 40, "--every", 10]),
    (dict(L=16, K=0, seed=6), dict(sweeps=300, every=100, until="consensus"),
     ["--L", 16, "--K", 0, "--seed", 6, "--sweeps", 300, "--every", 100, "--until", "consensus"]),
    (dict(L=24, rule="fermi", K=0, init="stripe:12"), dict(sweeps=50, every=25, clusters=True),
     ["--L", 24, "--rule", "fermi", "--K", 0, "--init", "stripe:12", "--sweeps", 50, "--every", 25, "--clusters"]),
])
def test_rows_of_either_rule_equal_the_commands(simulation, run, options, command_table):
    sim = coordgame.Simulation(**simulation)
    assert sim.rule == simulation.get("rule", "glauber")
    pd.testing.assert_frame_equal(sim.run(**run), command_table(*options))


def test_a_scan_over_rules_is_the_commands_table(command_table):
    rows = coordgame.scan(30, every=10, L=16, rule=["glauber", "fermi"], K=[0, 0.3], seed="1-2", progress=False)
    expected = command_table("--sweeps", 30, "--every", 10, "--L", 16, "--rule", "glauber,fermi", "--K", "0,0.3",
                             "--seed", "1-2")
    pd.testing.assert_frame_equal(rows, expected)
    assert list(rows.columns[3:6]) == ["engine", "rule", "K"]


def test_a_pickle_names_its_rule():
    sim = coordgame.Simulation(L=16, rule="fermi")
    sim.run(3)
    state = sim.__getstate__()
    copy = pickle.loads(pickle.dumps(sim))
    assert copy.rule == "fermi" and "rule='fermi'" in repr(copy)
    state["job"] = dict(state["job"], rule="glauber")
    with pytest.raises(ValueError, match="rule is glauber here but fermi in the saved state"):
        coordgame.Simulation.__new__(coordgame.Simulation).__setstate__(state)


@pytest.mark.parametrize("keywords, error, message", [
    (dict(rule="imitation"), ValueError, "rule has an unknown rule 'imitation' (glauber or fermi)"),
    (dict(rule="fermi,glauber"), ValueError, "rule takes one value here, not 2"),
    (dict(K=-0.0), ValueError, "K must be at least 0, not -0"),
])
def test_rule_and_noise_refusals(keywords, error, message):
    with pytest.raises(error, match=message.replace("(", r"\(").replace(")", r"\)")):
        coordgame.Simulation(**keywords)
