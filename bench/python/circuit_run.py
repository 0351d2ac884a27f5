"""Circuit.run() of a parsed circuit with a changed parameter beside the
engine's own time for the same runs (engine_rerun: netlist_at, elaborate,
simulate and the measurements in C++).
Usage: PYTHONPATH=BUILD/python python3 circuit_run.py BUILD"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

import capfront

build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
here = os.path.dirname(os.path.abspath(__file__))
source = os.path.normpath(os.path.join(here, "..", ".."))
RC = """RC on a pulse
.param rval=1k
V1 in 0 PULSE(0 1 0 1n 1n 1 2)
R1 in out {rval}
C1 out 0 1n
.tran 10n 20u
.meas tran tau WHEN v(out)={1 - exp(-1)}
.end
"""

with tempfile.TemporaryDirectory() as folder:
    rc = os.path.join(folder, "rc.cir")
    with open(rc, "w") as f:
        f.write(RC)
    decks = [("RC, 2001 rows", rc, "rval", [1000 + k for k in range(201)]),
             ("transformer example, 50001 rows", os.path.join(source, "examples/transformer/transformer.cir"), "rl3",
              [100 + k for k in range(21)])]
    for title, deck, name, values in decks:
        c = capfront.Circuit(deck)
        c.run(params={name: values[0]})
        times, cpu = [], []
        for v in values:
            began, cpu_began = time.perf_counter(), time.thread_time()
            c.run(params={name: v})
            times.append(time.perf_counter() - began)
            cpu.append(time.thread_time() - cpu_began)
        engine = subprocess.run([f"{build}/bin/engine_rerun", deck, name] + [str(v) for v in values],
                                capture_output=True, text=True, check=True).stdout.split()
        engine_median, engine_least, engine_cpu = float(engine[1]), float(engine[4]), float(engine[7])
        median, least, median_cpu = statistics.median(times) * 1e3, min(times) * 1e3, statistics.median(cpu) * 1e3
        print(f"{title}, {len(values)} runs: Circuit.run() median {median:.3f} ms, least {least:.3f} ms; "
              f"engine median {engine_median:.3f} ms, least {engine_least:.3f} ms; "
              f"ratio of medians {median / engine_median:.3f}, of least {least / engine_least:.3f}; "
              f"processor time {median_cpu:.3f} ms against {engine_cpu:.3f} ms, ratio {median_cpu / engine_cpu:.3f}")
