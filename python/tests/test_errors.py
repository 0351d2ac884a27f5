"""The exceptions' fields, each against what the tools print for the same
fault and against where the fault was written."""

import numpy as np
import pytest

import capfront
from conftest import EXAMPLES as EXAMPLES_DIR
from conftest import NETSIM, SFUN, assert_table_is_csv, run_tool


def tool_message(done, tool):
    line = done.stderr.splitlines()[0]
    return line[len(tool) + 2:]


@pytest.mark.parametrize("name, text, tool, prefix, make, place", [
    # "two" stands at line 5, column 8: the gain must be a number.
    ("m.toml", '[model]\nstop_time = 1\n[blocks.g]\ntype = "gain"\ngain = "two"\n', SFUN, "sfun run", capfront.Model,
     (5, 8)),
    # No Q element: a netlist has lines, not columns.
    ("d.cir", "title\nV1 in 0 DC 1\nR1 in 0 1k\nQ1 a b c nomodel\n.op\n.end\n", NETSIM, "netsim", capfront.Circuit,
     (4, None)),
])
def test_a_fault_in_the_file_has_its_place(name, text, tool, prefix, make, place, tmp_path):
    path = tmp_path / name
    path.write_text(text)
    done = run_tool(tool, "run", path, check=False)
    assert done.returncode == 2
    with pytest.raises(capfront.ModelError) as e:
        make(path)
    assert (e.value.file, e.value.line, e.value.column) == (str(path),) + place
    assert str(e.value) == tool_message(done, prefix) and e.value.status == 2
    assert str(e.value).endswith(e.value.message) and not e.value.message.startswith(str(path))


@pytest.mark.parametrize("make, name", [
    (lambda d: capfront.Circuit(d, params={"rvall": 1}), "rvall"),
    (lambda d: capfront.Circuit(d).run(params={"r9": 1}), "r9"),
])
def test_a_parameter_that_names_nothing_is_a_model_error(make, name, rc_deck):
    with pytest.raises(capfront.ModelError) as e:
        make(rc_deck())
    assert f"'{name}'" in str(e.value)


def test_an_override_that_names_nothing_is_a_model_error(tmp_path):
    from conftest import EXAMPLES
    with pytest.raises(capfront.ModelError) as e:
        capfront.Model(EXAMPLES / "transfer_curve/model.toml").run(overrides={"trim.valu": 1})
    assert "'trim.valu'" in e.value.message and e.value.file.endswith("model.toml")


REFUSED_CHANGE = """connections = ["x.out -> filter.filter_input", "a.out -> filter.filter_input_amplitude"]
[model]
stop_time = 5e-3
base_step = 1e-3
[blocks.x]
type = "ramp"
slope = 1
[blocks.a]
type = "constant"
value = 2
[blocks.filter]
plugin = "Cattrel"
[blocks.filter.parameters]
bp_filter = [10000, 10000, 10000, 1e-9, 1e-9, 10000, 10000, 20000, 10000, 0, 5e-11, 5e-11, 1e-9, 1]
sample_time = 1e-3
[[change]]
time = 3e-3
set = "filter.sample_time"
value = 2e-3
[log]
signals = ["filter.filter_output", "x.out"]
"""


def test_a_stopped_model_run_keeps_its_rows_as_sfun_does(tmp_path):
    model = tmp_path / "m.toml"
    model.write_text(REFUSED_CHANGE)
    done = run_tool(SFUN, "run", model, "-o", tmp_path / "kept.csv", "--quiet", check=False)
    assert done.returncode == 3
    with pytest.raises(capfront.RunError) as e:
        capfront.Model(model).run()
    err = e.value
    assert err.time == 3e-3 and err.block == "filter" and err.status == 3
    assert str(err) == tool_message(done, "sfun run")
    assert "cannot change during a run" in err.message
    assert_table_is_csv(err.partial, tmp_path / "kept.csv")
    assert list(err.partial["time"]) == [0, 1e-3, 2e-3]
    assert err.units["x.out"] == err.units["filter.filter_output.re"] == "V"


def test_a_solver_failure_names_the_element_and_keeps_the_rows(tmp_path):
    deck = tmp_path / "b.cir"
    deck.write_text("Fails\nV1 in 0 PWL(0 0 1u 1)\nB1 out 0 V={1/(1-v(in))}\nR1 out 0 1k\n.tran 10n 2u\n.end\n")
    done = run_tool(NETSIM, "run", deck, "--quiet", check=False)
    assert done.returncode == 3
    with pytest.raises(capfront.RunError) as e:
        capfront.Circuit(deck).run()
    err = e.value
    assert str(err) == tool_message(done, "netsim") and err.element == "b1"
    # 1/(1 - v(in)) is infinite where the ramp reaches 1 V, at 1 us: the last
    # step the transient took lies within an output step of it.
    assert 1e-6 <= err.time <= 1e-6 + 2e-8
    # The rows kept: every output time before the failure, each holding the
    # ramp of the source (netsim writes no partial table).
    t = err.partial["time"]
    assert len(t) >= 100 and np.array_equal(t, np.arange(len(t)) * 1e-8) and t[-1] <= err.time * (1 + 1e-15)
    v_in, v_out = err.partial["v(in)"], err.partial["v(out)"]
    assert np.allclose(v_in, np.minimum(t / 1e-6, 1), rtol=1e-9, atol=1e-12)
    assert np.isfinite(v_out[t < 1e-6]).all()


def test_a_block_error_during_eval_is_a_run_error():
    from conftest import BLOCK_FIXTURES
    faulter = capfront.Block("Faulter", [[3]], plugin_path=BLOCK_FIXTURES)  # fails at its third hit
    with pytest.raises(capfront.RunError) as e:
        faulter.hits(**{"in": np.arange(5.0)})
    # An inherited sample time: hit n at t = n, as sfun eval counts them.
    assert faulter.sample_time == -1 and e.value.block == "Faulter" and e.value.time == 2
    assert "made to fail at this call" in e.value.message and "(element 2)" in e.value.message


@pytest.mark.parametrize("tool, args, make", [
    (SFUN, ["run", "transfer_curve/model.toml", "--set", "trim.valu=1"],
     lambda: capfront.Model(EXAMPLES_DIR / "transfer_curve/model.toml").run(overrides={"trim.valu": 1})),
    (NETSIM, ["run", "transformer/transformer.cir", "--param", "rl9=1"],
     lambda: capfront.Circuit(EXAMPLES_DIR / "transformer/transformer.cir", params={"rl9": 1})),
])
def test_the_tools_refuse_a_replaced_number_that_names_nothing_alike(tool, args, make):
    done = run_tool(tool, args[0], EXAMPLES_DIR / args[1], *args[2:], check=False)
    assert done.returncode == 2
    with pytest.raises(capfront.ModelError) as e:
        make()
    name = args[-1].split("=")[0]
    assert f"'{name}'" in done.stderr and f"'{name}'" in str(e.value)
