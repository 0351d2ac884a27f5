"""Runs in several Python threads at once give each its own numbers, and
memory stays flat over thousands of runs."""

import threading

import numpy as np

import capfront
from conftest import CATTREL, EXAMPLES, same_bits


def in_threads(work, arguments):
    results = [None] * len(arguments)

    def one(k):
        results[k] = work(arguments[k])

    threads = [threading.Thread(target=one, args=(k,)) for k in range(len(arguments))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


def test_circuits_in_threads_are_each_their_own_run(rc_deck):
    c = capfront.Circuit(rc_deck())
    values = [500, 1000, 2000, 4000, 8000, 16000]
    together = in_threads(lambda r: c.run(params={"rval": r}), values)
    for r, w in zip(values, together):
        assert same_bits(w.tran["v(out)"], c.run(params={"rval": r}).tran["v(out)"])


def test_models_and_blocks_in_threads_are_each_their_own_run():
    m = capfront.Model(EXAMPLES / "transfer_curve/model.toml")
    codes = [0, 3, 5, 9, 12]
    together = in_threads(lambda code: m.run(overrides={"trim.value": code}), codes)
    for code, r in zip(codes, together):
        assert same_bits(r.data["demodulated.out"], m.run(overrides={"trim.value": code}).data["demodulated.out"])
    x = np.exp(1j * np.linspace(0, 6, 100000))
    blocks = [capfront.Block("Cattrel", CATTREL) for _ in range(4)]
    outs = in_threads(lambda b: b.eval(filter_input=x, filter_input_amplitude=1.5), blocks)
    for o in outs[1:]:
        assert same_bits(o["filter_output"], outs[0]["filter_output"])


def resident_mb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096 / 2**20


def test_memory_is_flat_over_5000_circuit_runs(rc_deck):
    c = capfront.Circuit(rc_deck())
    for _ in range(200):  # the allocator's pools and the caches settle
        c.run(params={"rval": 1500})
    before = resident_mb()
    for k in range(5000):
        w = c.run(params={"rval": 1000 + k % 7})
    assert resident_mb() - before < 20
    assert len(w.tran) == 501
