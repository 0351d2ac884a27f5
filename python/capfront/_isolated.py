"""Isolated runs: each in a child process of the tool (sfun run, netsim run),
as the tools' --isolate runs them, so that a plug-in that crashes, aborts or
calls exit fails that run alone (PluginFault) and the interpreter goes on.
The child writes its table as CSV, every number in the shortest text that
reads back to the same double, so the numbers are the in-process run's."""

import csv
import os
import re
import subprocess
import tempfile

import numpy as np

from . import _layout
from .errors import ModelError, PluginFault, RunError, _model_error, _run_error

_here = os.path.dirname(os.path.abspath(__file__))


def tool(name):
    """The path of the tool `name` beside this package's plug-ins."""
    return os.path.normpath(os.path.join(_here, _layout.tools, name))


def _number(text):
    return float(text)  # "nan", "inf" and the shortest decimals read as the tools wrote them


def read_csv(path):
    """A tool's CSV table as a structured array, fields named by the header."""
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    header, body = rows[0], rows[1:]
    table = np.zeros(len(body), dtype=[(name, "<f8") for name in header])
    for i, row in enumerate(body):
        table[i] = tuple(_number(v) for v in row)
    return table


def read_runs_csv(path):
    """The run table (--table): run, the values, the measurements, failure."""
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    header, body = rows[0], rows[1:]
    fields = [("run", "<i8")] + [(n, "<f8") for n in header[1:-1]] + [("failure", "O")]
    table = np.zeros(len(body), dtype=fields)
    for i, row in enumerate(body):
        table[i] = (int(row[0]),) + tuple(_number(v) for v in row[1:-1]) + (row[-1],)
    return table


_line = re.compile(r"^(\S+) = (.*)$")


def read_measurements(stdout):
    values, failures = {}, {}
    for line in stdout.splitlines():
        m = _line.match(line)
        if not m:
            continue
        name, value = m[1], m[2]
        if value.startswith("FAILED (") and value.endswith(")"):
            values[name] = float("nan")
            failures[name] = value[len("FAILED ("):-1]
        else:
            try:
                values[name] = float(value)
            except ValueError:
                pass
    return values, failures


def _plugin_args(paths):
    args = []
    for p in paths:
        args += ["--plugin-path", p]
    return args


def _message(stderr, tool):
    """The tool's first message line without its "TOOL run: " or "TOOL: " start."""
    for line in stderr.splitlines():
        for prefix in (f"{tool} run: ", f"{tool}: "):
            if line.startswith(prefix):
                return line[len(prefix):]
    return stderr.strip()


def _run(command, tool, partial=None):
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode in (0,):
        return done
    text = _message(done.stderr, tool)
    if done.returncode == 2:
        raise _model_error(text)
    if done.returncode == 3:
        raise _run_error(text, partial=partial() if partial else None)
    if done.returncode == 4:
        raise PluginFault(text)
    if done.returncode in (130, -2):
        raise KeyboardInterrupt(text)
    raise PluginFault(f"{os.path.basename(command[0])} ended with status {done.returncode}: {text}")


def model_run(model, overrides):
    with tempfile.TemporaryDirectory(prefix="capfront-") as folder:
        out = os.path.join(folder, "run.csv")
        command = [tool("sfun"), "run", model.file, "-o", out, "--quiet"] + _plugin_args(model._plugin_path)
        for name, value in overrides.items():
            command += ["--set", f"{name}={float(value)!r}"]

        def partial():
            return read_csv(out) if os.path.exists(out) else None

        done = _run(command, "sfun", partial)
        data = read_csv(out)
        values, failures = read_measurements(done.stdout)
        return {"data": data, "units": _units(model, data), "measurements": values, "failures": failures}


def _units(model, data):
    logged = model._core.logged_units
    units = {}
    for column in data.dtype.names:
        base = column[:-3] if column.endswith((".re", ".im")) and column[:-3] in logged else column
        units[column] = "s" if column == "time" else logged.get(base, "")
    return units


def model_table(model, runs, seed, jobs):
    with tempfile.TemporaryDirectory(prefix="capfront-") as folder:
        out = os.path.join(folder, "runs.csv")
        command = [tool("sfun"), "run", model.file, "--table", out, "--quiet", "--isolate", "--jobs", str(int(jobs))]
        if runs is not None:
            command += ["--mc", str(int(runs)), "--seed", str(int(seed))]
        done = subprocess.run(command + _plugin_args(model._plugin_path), capture_output=True, text=True)
        if done.returncode not in (0, 3) or not os.path.exists(out):
            text = _message(done.stderr, "sfun")
            raise _model_error(text) if done.returncode == 2 else PluginFault(text)
        return read_runs_csv(out)


def circuit_run(circuit, params):
    values = dict(circuit.params)
    values.update(params)
    with tempfile.TemporaryDirectory(prefix="capfront-") as folder:
        out = os.path.join(folder, "run.csv")
        command = [tool("netsim"), "run", circuit.file, "-o", out, "--quiet"] + _plugin_args(circuit._plugin_path)
        for name, value in values.items():
            command += ["--param", f"{name}={float(value)!r}"]
        done = _run(command, "netsim")
        results = []
        tables = sorted(f for f in os.listdir(folder) if f.endswith(".csv") and not f.endswith(".four.csv"))
        for f in tables:
            kind = f.split(".")[-2] if f.count(".") > 1 else None
            array = read_csv(os.path.join(folder, f))
            if kind is None:
                kind = {"time": "tran", "frequency": "ac"}.get(array.dtype.names[0], "dc")
            results.append((kind, array, {}))
        values, failures = read_measurements(done.stdout)
        return {"results": results, "measurements": values, "failures": failures, "events": [], "statistics": {}}
