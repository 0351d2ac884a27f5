"""Block.eval over 10^6 points beside the same host hits in C++
(block_bench's cattrel_hits_over_points: the inputs from an array, fresh
output arrays) and beside a Python loop feeding sfun eval one line at a time. Usage: PYTHONPATH=BUILD/python python3 block_eval.py BUILD"""

import json
import statistics
import subprocess
import sys
import time

import numpy as np

import capfront

build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
CATTREL = [[10000, 10000, 10000, 1e-9, 1e-9, 10000, 10000, 20000, 10000, 0, 5e-11, 5e-11, 1e-9, 1], [1e-3]]
POINTS = 10**6


def median_seconds(work, repeats=11):
    """Medians of the wall time and of the thread's processor time."""
    times, cpu = [], []
    for _ in range(repeats):
        began, cpu_began = time.perf_counter(), time.thread_time()
        work()
        times.append(time.perf_counter() - began)
        cpu.append(time.thread_time() - cpu_began)
    return statistics.median(times), statistics.median(cpu)


block = capfront.Block("Cattrel", CATTREL)
x = np.exp(1j * np.linspace(0, 2 * np.pi, POINTS))
python_eval, python_cpu = median_seconds(lambda: block.eval(filter_input=x, filter_input_amplitude=2.0))



def bench_median(name, time="real_time"):
    """block_bench's median wall (or processor: cpu_time) time of `name`, in seconds."""
    done = subprocess.run([f"{build}/bench/blocks/block_bench", f"--benchmark_filter=^{name}$",
                           "--benchmark_repetitions=7", "--benchmark_format=json"], capture_output=True, text=True,
                          check=True)
    (median,) = [b for b in json.loads(done.stdout)["benchmarks"] if b.get("aggregate_name") == "median"]
    return median[time] * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[median["time_unit"]]


cpp = bench_median("cattrel_hits_over_points")
cpp_cpu = bench_median("cattrel_hits_over_points", "cpu_time")
hit_ns = bench_median("cattrel_hit") * 1e9

LOOP = 2000
sfun = subprocess.Popen([f"{build}/bin/sfun", "eval", "Cattrel"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                        text=True, bufsize=1)
began = time.perf_counter()
for k in range(LOOP):
    line = {"inputs": [[float(x[k].real), float(x[k].imag)], 2.0]}
    if k == 0:
        line["params"] = CATTREL
    sfun.stdin.write(json.dumps(line) + "\n")
    sfun.stdin.flush()
    json.loads(sfun.stdout.readline())
per_point_loop = (time.perf_counter() - began) / LOOP
sfun.stdin.close()
sfun.wait()

per_point_eval = python_eval / POINTS
print(f"Block.eval, {POINTS} points: {python_eval * 1e3:.1f} ms ({per_point_eval * 1e9:.1f} ns a point)")
print(f"block_bench cattrel_hits_over_points: {cpp * 1e3:.1f} ms for {POINTS} points "
      f"(a bare cattrel_hit {hit_ns:.1f} ns)")
print(f"Block.eval / the same hits in C++: {python_eval / cpp:.2f} in wall time, "
      f"{python_cpu / cpp_cpu:.2f} in processor time ({python_cpu * 1e3:.1f} ms against {cpp_cpu * 1e3:.1f} ms)")
print(f"Python loop feeding sfun eval: {per_point_loop * 1e6:.1f} us a point, "
      f"{per_point_loop / per_point_eval:.0f} times Block.eval's")
