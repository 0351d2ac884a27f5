"""What the package's tests share: the build's tools and fixtures, and the
comparisons of numbers bit for bit against what the tools write."""

import csv
import json
import os
import pathlib
import subprocess

import numpy as np
import pytest

BUILD = pathlib.Path(os.environ["CAPFRONT_BUILD"])
SOURCE = pathlib.Path(os.environ["CAPFRONT_SOURCE"])
EXAMPLES = SOURCE / "examples"
SFUN = str(BUILD / "bin" / "sfun")
NETSIM = str(BUILD / "bin" / "netsim")
BLOCK_FIXTURES = BUILD / "tests" / "blocks" / "fixtures"
COMPONENT_FIXTURES = BUILD / "tests" / "components" / "fixtures"

CATTREL = [[10000, 10000, 10000, 1e-9, 1e-9, 10000, 10000, 20000, 10000, 0, 5e-11, 5e-11, 1e-9, 1], [1e-3]]
ARBOLIN = [[2e-3, 2e-3, 4e-3, 5e-12, 5e-12, 20e-12, 20e-12, 1e-12, 0.95], [100e-12, 100e-12, 10e-12, 1e-12, 1e5, 1e-3],
           [1e3, 10e3, 100e3, 10e-9, 100e-12], [1e-3]]
BREVANE = [[2e-3, 2e-3, 4e-3, 5e-12, 5e-12, 23e-12, 25e-12, 0.95], [100e-12, 100e-12, 10e-12, 1e-12, 1e5, 1e-3],
           [1e3, 10e3, 100e3, 10e-9, 100e-12], [1e-3]]


def run_tool(*args, env=None, check=True):
    done = subprocess.run([str(a) for a in args], capture_output=True, text=True,
                          env=None if env is None else {**os.environ, **env})
    if check and done.returncode != 0:
        raise AssertionError(f"{args} exited {done.returncode}: {done.stderr}")
    return done


def sfun_eval(plugin, lines):
    """The answers of sfun eval to these lines (dicts), one per line."""
    text = "".join(json.dumps(line) + "\n" for line in lines)
    done = subprocess.run([SFUN, "eval", plugin], input=text, capture_output=True, text=True)
    return [json.loads(line) for line in done.stdout.splitlines()]


def read_csv(path):
    """A CSV the tools wrote: (header, columns of floats), read by float()."""
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    header = rows[0]
    columns = [np.array([float(r[k]) for r in rows[1:]]) for k in range(len(header))]
    return header, columns


def bits(a):
    """The bit patterns of an array of doubles (complex as pairs)."""
    a = np.ascontiguousarray(a)
    if np.iscomplexobj(a):
        a = a.view(np.float64)
    return a.astype(np.float64).view(np.uint64)


def same_bits(a, b):
    return np.array_equal(bits(a), bits(b))


def assert_table_is_csv(array, path):
    """Every field of `array` is the CSV's column of that name, bit for bit."""
    header, columns = read_csv(path)
    assert list(array.dtype.names) == header
    for name, column in zip(header, columns):
        assert same_bits(array[name], column), name


@pytest.fixture
def rc_deck(tmp_path):
    """An RC charged by a pulse, with a .param for R and a .meas of its time constant."""
    def write(r="1k", extra=""):
        path = tmp_path / f"rc_{len(list(tmp_path.iterdir()))}.cir"
        path.write_text(f"""RC on a pulse
.param rval={r}
V1 in 0 PULSE(0 1 0 1n 1n 1 2)
R1 in out {{rval}}
C1 out 0 1n
.tran 10n 5u
.meas tran tau WHEN v(out)={{1 - exp(-1)}}
.meas tran never WHEN v(out)=2
{extra}.end
""")
        return path
    return write
