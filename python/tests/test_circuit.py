"""Circuit.run against netsim run's CSV and printed values, bit for bit;
parameters, .step, switching events."""

import re

import numpy as np
import pytest

import capfront
from conftest import EXAMPLES, NETSIM, assert_table_is_csv, run_tool, same_bits

PRINTED = re.compile(r"^(\S+) = (\S+)$", re.M)

AC_DECK = """RC low-pass, AC and DC
V1 in 0 DC 0 AC 1
R1 in out 1k
C1 out 0 159.15494309189535n
.ac dec 5 10 100k
.meas ac corner FIND vdb(out) AT=1k
.end
"""
DC_DECK = """A divider swept
V1 in 0 DC 0
R1 in out 1k
R2 out 0 3k
.dc V1 0 2 0.25
.print dc v(out) i(v1)
.end
"""


@pytest.mark.parametrize("deck", ["transformer/transformer.cir", "capacitive_bridge/capacitive_bridge.cir",
                                  "coupled_inductors/coupled_inductors.cir", "switch/switch.cir", AC_DECK, DC_DECK])
def test_run_is_netsim_run(deck, tmp_path):
    path = EXAMPLES / deck if deck.endswith(".cir") else tmp_path / "deck.cir"
    if not deck.endswith(".cir"):
        path.write_text(deck)
    done = run_tool(NETSIM, "run", path, "-o", tmp_path / "out.csv", "--quiet")
    w = capfront.Circuit(path).run()
    ((kind, table),) = w.results
    assert_table_is_csv(table, tmp_path / "out.csv")
    assert getattr(w, kind) is table and list(w.units[kind]) == list(table.dtype.names)
    for name, text in PRINTED.findall(done.stdout):
        assert same_bits(w.measurements[name], float(text)), name


def test_ac_columns_and_a_measurement_against_the_closed_form(tmp_path):
    (tmp_path / "ac.cir").write_text(AC_DECK)
    w = capfront.Circuit(tmp_path / "ac.cir").run()
    assert w.ac.dtype.names[:3] == ("frequency", "v(in).re", "v(in).im")
    h = w.ac["v(out).re"] + 1j * w.ac["v(out).im"]
    f = w.ac["frequency"]
    assert np.allclose(h, 1 / (1 + 1j * f / 1e3), rtol=1e-9, atol=0)  # the corner at 1 kHz
    assert abs(w.measurements["corner"] - 20 * np.log10(np.sqrt(0.5))) < 1e-9


def test_op_values_are_the_printed_lines(tmp_path):
    (tmp_path / "op.cir").write_text("Divider\nV1 in 0 DC 2\nR1 in out 1k\nR2 out 0 3k\n.op\n.end\n")
    done = run_tool(NETSIM, "run", tmp_path / "op.cir", "--quiet")
    w = capfront.Circuit(tmp_path / "op.cir").run()
    printed = dict(PRINTED.findall(done.stdout))
    assert set(printed) == set(w.op.dtype.names[1:])
    for name, text in printed.items():
        assert same_bits(w.op[name][0], float(text)), name
    assert w.op["v(out)"][0] == 1.5


@pytest.mark.parametrize("given, edited", [({"rval": 2200}, {"r": "2.2k"}), ({"r1": 470}, {"r": "470"})])
def test_a_parameter_runs_as_the_netlist_edited(given, edited, rc_deck, tmp_path):
    nominal, changed = rc_deck(), rc_deck(**edited)
    run_tool(NETSIM, "run", changed, "-o", tmp_path / "edited.csv", "--quiet")
    c = capfront.Circuit(nominal)
    w = c.run(params=given)
    assert_table_is_csv(w.tran, tmp_path / "edited.csv")
    assert same_bits(capfront.Circuit(nominal, params=given).run().tran["v(out)"], w.tran["v(out)"])
    r = 2200 if "rval" in given else 470
    # RC after the pulse's 1 ns rise, which the charge follows from its middle.
    assert abs(w.measurements["tau"] - (r * 1e-9 + 0.5e-9)) < 1e-4 * r * 1e-9
    assert np.isnan(w.measurements["never"]) and "never" in w.failures


def test_step_runs_each_point_as_its_parameter(rc_deck):
    stepped = capfront.Circuit(rc_deck(extra=".step param rval list 1k 3k\n")).run()
    assert [point for point, _ in stepped.runs] == [{"rval": 1000.0}, {"rval": 3000.0}]
    plain = capfront.Circuit(rc_deck())
    for point, result in stepped.runs:
        alone = plain.run(params=point)
        assert same_bits(result.tran["v(out)"], alone.tran["v(out)"])
        assert same_bits(result.measurements["tau"], alone.measurements["tau"])


def test_a_switching_event_is_named_at_its_time():
    w = capfront.Circuit(EXAMPLES / "capacitive_bridge/capacitive_bridge.cir").run()
    ((t, what),) = w.events
    # The gate's PWL ramps 0 to 1 V from 0.5 ms to 0.5001 ms: 0.5 V halfway.
    assert abs(t - 0.50005e-3) < 1e-12 and what == "n2: open → closed"
    assert w.statistics["events"] == 1
