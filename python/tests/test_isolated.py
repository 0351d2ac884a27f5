"""isolate=True: the run in a child process of the tool, the same numbers,
and a crashing plug-in raised as PluginFault with the session kept."""

import numpy as np
import pytest

import capfront
from conftest import BLOCK_FIXTURES, EXAMPLES, SOURCE, same_bits

BAD_MODEL = """connections = ["x.out -> bad.in"]
[model]
stop_time = 5e-3
[blocks.x]
type = "ramp"
slope = 1
sample_time = 1e-3
[blocks.bad]
plugin = "BadBlock"
[log]
signals = ["bad.out"]
[measure]
last = "FIND bad.out AT=5e-3"
[tolerance]
"x.slope" = "tol=10%"
"""


def same_tables(a, b):
    assert a.dtype.names == b.dtype.names
    for name in a.dtype.names:
        if a.dtype[name] == object:
            assert list(a[name]) == list(b[name])
        else:
            assert same_bits(a[name].astype(np.float64), b[name].astype(np.float64)), name


def test_isolated_runs_give_the_same_numbers(rc_deck):
    m = capfront.Model(EXAMPLES / "transfer_curve/model.toml")
    a, b = m.run(overrides={"trim.value": 7}), m.run(overrides={"trim.value": 7}, isolate=True)
    same_tables(a.data, b.data)
    assert a.units == b.units
    c = capfront.Circuit(rc_deck(), params={"rval": 1500})
    x, y = c.run(params={"r1": 1200}), c.run(params={"r1": 1200}, isolate=True)
    same_tables(x.tran, y.tran)
    assert same_bits(x.measurements["tau"], y.measurements["tau"]) and y.failures == x.failures
    mc = capfront.Model(SOURCE / "bench/blocks/mc_chain.toml")
    same_tables(mc.monte_carlo(12, seed=5), mc.monte_carlo(12, seed=5, isolate=True))


def test_a_crashing_plugin_is_a_plugin_fault(tmp_path, monkeypatch):
    model = tmp_path / "bad.toml"
    model.write_text(BAD_MODEL)
    m = capfront.Model(model, plugin_path=BLOCK_FIXTURES)
    assert m.run().measurements["last"] == 5e-3  # behaving, it passes the ramp through
    monkeypatch.setenv("BAD_PLUGIN_FAULT", "segv")
    monkeypatch.setenv("BAD_PLUGIN_IN", "mdlOutputs")
    monkeypatch.setenv("BAD_PLUGIN_AFTER", "2e-3")
    with pytest.raises(capfront.PluginFault) as e:
        m.run(isolate=True)
    assert str(e.value) == ("plug-in 'BadBlock' crashed (SIGSEGV, invalid memory access) in mdlOutputs of block "
                            "'bad' at t = 0.002 s")
    assert e.value.status == 4
    table = m.monte_carlo(3, isolate=True)
    assert list(table["failure"]) == ["exit 4: sfun: " + str(e.value)] * 3
    assert np.isnan(table["last"]).all() and (table["x.slope"] > 0.9).all()
    monkeypatch.delenv("BAD_PLUGIN_FAULT")
    assert m.run(isolate=True).measurements["last"] == 5e-3  # and the session goes on
