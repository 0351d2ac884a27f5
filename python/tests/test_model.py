"""Model.run against sfun run's CSV and measurements, and Model.monte_carlo
against sfun run --mc --table, bit for bit."""

import csv
import re

import numpy as np
import pytest

import capfront
from conftest import EXAMPLES, SFUN, SOURCE, assert_table_is_csv, run_tool, same_bits

MEASURED = re.compile(r"^(\S+) = (.*)$", re.M)


def measured_lines(stdout):
    return dict(MEASURED.findall(stdout))


@pytest.mark.parametrize("model, overrides", [
    ("moving_mass/model.toml", {}),
    ("transfer_curve/model.toml", {"trim.value": 7, "front_end.diffamp.diffamp_feedback_resistance": 50e3}),
    ("trim_servo/model.toml", {}),
    ("trim_servo/model.toml", {"servo.kp": 3}),
    ("bridge_in_the_loop/bridge.toml", {}),
])
def test_run_is_sfun_run(model, overrides, tmp_path):
    csv = tmp_path / "run.csv"
    sets = [a for name, value in overrides.items() for a in ("--set", f"{name}={value!r}")]
    done = run_tool(SFUN, "run", EXAMPLES / model, "-o", csv, "--quiet", *sets)
    r = capfront.Model(EXAMPLES / model).run(overrides=overrides)
    assert_table_is_csv(r.data, csv)
    assert list(r.units) == list(r.data.dtype.names) and r.units["time"] == "s"
    printed = measured_lines(done.stdout)
    assert set(printed) == set(r.measurements)
    for name, text in printed.items():
        assert same_bits(r.measurements[name], float(text)), name


def test_an_override_runs_as_the_file_edited(tmp_path):
    text = (EXAMPLES / "transfer_curve/model.toml").read_text()
    edited = text.replace('[blocks.trim]\ntype = "constant"\nvalue = 5', '[blocks.trim]\ntype = "constant"\nvalue = 9')
    assert edited != text
    (tmp_path / "model.toml").write_text(edited)
    run_tool(SFUN, "run", tmp_path / "model.toml", "-o", tmp_path / "edited.csv", "--quiet")
    r = capfront.Model(EXAMPLES / "transfer_curve/model.toml").run(overrides={"trim.value": 9})
    assert_table_is_csv(r.data, tmp_path / "edited.csv")
    nominal = capfront.Model(EXAMPLES / "transfer_curve/model.toml").run()
    assert not same_bits(nominal.data["demodulated.out"], r.data["demodulated.out"])


def test_a_failed_measurement_is_nan_with_the_tools_reason(tmp_path):
    model = tmp_path / "m.toml"
    model.write_text("""connections = ["s.out -> g.in"]
[model]
stop_time = 1
[blocks.s]
type = "ramp"
slope = 1
sample_time = 0.125
[blocks.g]
type = "gain"
gain = 2.0
[log]
signals = ["g.out"]
[measure]
top = "MAX g.out"
never = "WHEN g.out=100"
""")
    done = run_tool(SFUN, "run", model, "--quiet", "-o", tmp_path / "out.csv")
    r = capfront.Model(model).run()
    assert r.measurements["top"] == 2.0  # the ramp's 2 t at t = 1
    assert np.isnan(r.measurements["never"])
    assert f"never = FAILED ({r.failures['never']})" in done.stdout
    assert list(r.failures) == ["never"]


MC_CHAIN = SOURCE / "bench/blocks/mc_chain.toml"


@pytest.mark.parametrize("model, runs, seed", [(MC_CHAIN, 40, 3), (SOURCE / "tests/blocks/refused_duty.toml", 30, 1)])
def test_monte_carlo_is_the_tools_table(model, runs, seed, tmp_path):
    table = tmp_path / "runs.csv"
    run_tool(SFUN, "run", model, "--mc", runs, "--seed", seed, "--table", table, "--quiet", check=False)
    m = capfront.Model(model)
    t = m.monte_carlo(runs, seed=seed, jobs=4)
    header, columns = read_csv_runs(table)
    assert list(t.dtype.names) == header
    for name, column in zip(header, columns):
        if name == "failure":
            assert list(t[name]) == column
        else:
            assert same_bits(t[name].astype(np.float64), np.array(column, dtype=np.float64)), name
    one_thread = m.monte_carlo(runs, seed=seed, jobs=1)
    for name in header[:-1]:
        assert same_bits(one_thread[name].astype(np.float64), t[name].astype(np.float64))
    assert list(one_thread["failure"]) == list(t["failure"])


def test_failed_runs_are_rows_with_their_values():
    t = capfront.Model(SOURCE / "tests/blocks/refused_duty.toml").monte_carlo(30, seed=1)
    failed = t[t["failure"] != ""]
    assert 0 < len(failed) < 30
    assert (failed["p.duty"] > 1).all() and np.isnan(failed["on"]).all()


def read_csv_runs(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    header = rows[0]
    columns = [[r[k] for r in rows[1:]] for k in range(len(header))]
    return header, [c if h == "failure" else [float(v) for v in c] for h, c in zip(header, columns)]
