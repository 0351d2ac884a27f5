"""examples/python: both scripts run, print the figures their README states,
draw their PNGs, and agree with sfun run on the same model."""

import re
import subprocess
import sys

import numpy as np
import pytest

import capfront
from conftest import EXAMPLES, SFUN, run_tool, same_bits

FOLDER = EXAMPLES / "python"


def readme_tables():
    """The README's two tables as {figure: value text}, in order."""
    tables, current = [], None
    for line in (FOLDER / "README.md").read_text().splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if line.startswith("| figure"):
            current = {}
            tables.append(current)
        elif line.startswith("|") and current is not None and not line.startswith("|---"):
            current[cells[0]] = cells[1]
    return tables


def numbers(text):
    return [float(x) for x in re.findall(r"[-+]?\d+\.?\d*(?:e[-+]?\d+)?", text)]


def run_script(name, tmp_path):
    done = subprocess.run([sys.executable, str(FOLDER / name), str(tmp_path)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_the_sensitivity_sweep_prints_its_readme(tmp_path):
    out = run_script("bridge_sensitivity.py", tmp_path)
    figures = readme_tables()[0]
    printed = [numbers(line.split(":", 1)[1]) for line in out.splitlines()]
    assert printed[0] == numbers(figures["sensitivity at 100 kΩ, trim codes 5"])
    assert printed[1] == numbers(figures["output at ΔC = +0.2 pF"])
    assert printed[2] == numbers(figures["linearity error"])
    assert set(printed[3]) == set(numbers(figures["sensitivity per kΩ of feedback"]))
    assert printed[4] == numbers(figures["sensitivity at trim codes 0 and 10"])
    # The figures of the same chain run by sfun run in examples/transfer_curve.
    transfer = (EXAMPLES / "transfer_curve/README.md").read_text()
    assert "| sensitivity (slope) | 3.41093 V/pF |" in transfer and printed[0] == [3.41093]
    assert (tmp_path / "sensitivity.png").stat().st_size > 10000


def test_the_yield_prints_its_readme_and_is_sfuns(tmp_path):
    out = run_script("monte_carlo_yield.py", tmp_path)
    figures = readme_tables()[1]
    printed = [numbers(line.split(":", 1)[1]) for line in out.splitlines()]
    assert printed[0] == numbers(figures["nominal output"])
    assert printed[1] == numbers(figures["runs, failed"])
    assert printed[2] == numbers(figures["mean, sample deviation"])
    assert printed[3] == numbers(figures["yield within ±2 %"])
    assert printed[4] == numbers(figures["correlation of the output with Rf/Rin"])
    assert (tmp_path / "yield.png").stat().st_size > 10000
    # The same table and the same yield from sfun run.
    model = capfront.Model(FOLDER / "yield.toml")
    nominal = model.run().measurements["out"]
    limit = f"out={0.98 * nominal!r}:{1.02 * nominal!r}"
    done = run_tool(SFUN, "run", FOLDER / "yield.toml", "--mc", 2000, "--seed", 7, "--table", tmp_path / "runs.csv",
                    "--summary", "--limit", limit, "--quiet")
    (summary,) = [line for line in done.stdout.splitlines() if line.startswith("out:")]
    assert f"yield = {printed[3][0]} in" in summary
    runs = model.monte_carlo(2000, seed=7)
    table = np.genfromtxt(tmp_path / "runs.csv", delimiter=",", names=True, dtype=None, encoding=None)
    assert same_bits(runs["out"], table["out"].astype(np.float64))
