"""Error against time for netsim and ngspice on the same decks, reltol 1e-3
to 1e-7 (each tool at the same setting), printed as a table and drawn as a
log-log plot with gnuplot. The error is the largest deviation from the
exact solution relative to the signal's peak: closed forms for an RC on a
pulse, an RL on a PWL source and an LC tank ringing from its initial
voltage; for the transformer over 1000 carrier periods, the worst phasor
error over the last millisecond against netsim's AC solution
(phasor_error.py). Wall time is the fastest of three whole-process runs.

    python3 bench/circuit/work_precision.py [BUILD_DIR] [--plot FILE.png]

Skips (exit 0) without ngspice.
"""
import csv, math, os, shutil, subprocess, sys, tempfile, time

here = os.path.dirname(os.path.abspath(__file__))
RELTOLS = ["1e-3", "1e-4", "1e-5", "1e-6", "1e-7"]

def pwl_first_order(corners, tau, t):
    """v' = (u - v) / tau from v = 0, u linear between its corners."""
    v = 0.0
    for (ta, ua), (tb, ub) in zip(corners, corners[1:]):
        if ta >= t:
            break
        slope = (ub - ua) / (tb - ta)
        s = min(t, tb) - ta
        v = ua + slope * (s - tau) + (v - ua + slope * tau) * math.exp(-s / tau)
    return v

def pulse_corners(td, tr, pw, tf, per, tend):
    pts, k = [(0.0, 0.0)], 0
    while td + k * per < tend:
        b = td + k * per
        pts += [(b, 0.0), (b + tr, 1.0), (b + tr + pw, 1.0), (b + tr + pw + tf, 0.0)]
        k += 1
    return pts + [(2 * tend, 0.0)]

RC_CORNERS = pulse_corners(1e-6, 10e-9, 4e-6, 10e-9, 10e-6, 30e-6)
RL_CORNERS = [(0.0, 0.0), (1e-6, 0.0), (2e-6, 1.0), (5e-6, 1.0), (5.5e-6, -0.5), (12e-6, 0.2), (1.0, 0.2)]
LC_W = 1 / math.sqrt(1e-3 * 1e-6)

DECKS = {
    "RC on a pulse": ("V1 in 0 PULSE(0 1 1u 10n 10n 4u 10u)\nR1 in out 1k\nC1 out 0 1n\n.tran 10n 30u\n", "v(out)",
                      lambda t: pwl_first_order(RC_CORNERS, 1e-6, t)),
    "RL on a PWL source": ("V1 in 0 PWL(0 0 1u 0 2u 1 5u 1 5.5u -0.5 12u 0.2)\nL1 in out 1m\nR1 out 0 1k\n"
                           ".tran 10n 20u\n", "v(out)", lambda t: pwl_first_order(RL_CORNERS, 1e-6, t)),
    "LC tank from .ic": ("L1 a 0 1m\nC1 a 0 1u\n.ic v(a)=1\n.tran 1u 2m uic\n", "v(a)",
                         lambda t: math.cos(LC_W * t)),
}

def fastest(command):
    best = None
    for _ in range(3):
        start = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best

def read_rows(path, kind):
    if kind == "csv":
        with open(path) as f:
            rows = list(csv.reader(f))[1:]
        return [(float(r[0]), float(r[1])) for r in rows]
    with open(path) as f:
        return [(float(a), float(b)) for a, b in (line.split()[:2] for line in f if line.strip())]

def with_reltol(body, reltol):
    return body.replace(".tran", f".options reltol={reltol}\n.tran", 1)

def closed_form_runs(netsim, work, name, body, signal, exact):
    out = []
    for reltol in RELTOLS:
        deck = os.path.join(work, "n.cir")
        with open(deck, "w") as f:
            f.write(f"{name}\n" + with_reltol(body, reltol) + f".print tran {signal}\n.end\n")
        ng = os.path.join(work, "g.cir")
        with open(ng, "w") as f:
            f.write(f"{name}\n" + with_reltol(body, reltol) +
                    f".control\nrun\nwrdata {work}/g.txt {signal}\nquit\n.endc\n.end\n")
        tn = fastest([netsim, "run", "--quiet", deck, "-o", os.path.join(work, "n.csv")])
        tg = fastest(["ngspice", "-b", ng])
        errors = []
        for path, kind in ((os.path.join(work, "n.csv"), "csv"), (os.path.join(work, "g.txt"), "wrdata")):
            rows = read_rows(path, kind)
            peak = max(abs(exact(t)) for t, _ in rows)
            errors.append(max(abs(v - exact(t)) for t, v in rows) / peak)
        out.append((reltol, tn, errors[0], tg, errors[1]))
    return out

def transformer_runs(netsim, work):
    ac = os.path.join(work, "ac.cir")
    with open(os.path.join(here, "transformer_dorvik.cir")) as f:
        text = f.read()
    with open(ac, "w") as f:
        f.write(text.replace(".tran 100n 10m", ".ac lin 1 100k 100k"))
    subprocess.run([netsim, "run", "--quiet", ac, "-o", os.path.join(work, "ac.csv")], check=True,
                   stderr=subprocess.DEVNULL)
    with open(os.path.join(here, "transformer_rlck.cir")) as f:
        theirs = f.read()
    out = []
    for reltol in RELTOLS:
        deck, ng = os.path.join(work, "n.cir"), os.path.join(work, "g.cir")
        with open(deck, "w") as f:
            f.write(with_reltol(text, reltol))
        with open(ng, "w") as f:
            f.write(with_reltol(theirs, reltol).replace(
                ".end", f".control\nrun\nwrdata {work}/g.txt v(p2) v(p3)\nquit\n.endc\n.end"))
        tn = fastest([netsim, "run", "--quiet", deck, "-o", os.path.join(work, "n.csv")])
        tg = fastest(["ngspice", "-b", ng])
        err = [float(subprocess.run(["python3", os.path.join(here, "phasor_error.py"), "100e3",
                                     os.path.join(work, "ac.csv"), path, kind, "v(p2)", "v(p3)"],
                                    capture_output=True, text=True, check=True).stdout)
               for path, kind in ((os.path.join(work, "n.csv"), "csv"), (os.path.join(work, "g.txt"), "wrdata"))]
        out.append((reltol, tn, err[0], tg, err[1]))
    return out

def plot(results, target):
    data = os.path.splitext(target)[0] + ".dat"
    with open(data, "w") as f:
        for name, runs in results.items():
            for tool, (ti, ei) in (("netsim", (1, 2)), ("ngspice", (3, 4))):
                f.write(f"# {name} {tool}\n")
                for r in runs:
                    f.write(f"{r[ti]} {r[ei]}\n")
                f.write("\n\n")
    plots, index = [], 0
    for name in results:
        for tool, style in (("netsim", "lp pt 7"), ("ngspice", "lp pt 5 dt 2")):
            plots.append(f"'{data}' index {index} with {style} title '{name}, {tool}'")
            index += 1
    script = (f"set terminal pngcairo size 1000,700\nset output '{target}'\nset logscale xy\n"
              "set xlabel 'wall time (s)'\nset ylabel 'max error / peak'\nset key outside right\nset grid\n"
              "set title 'Work against precision, reltol 1e-3 to 1e-7'\nplot " + ", ".join(plots) + "\n")
    subprocess.run(["gnuplot"], input=script, text=True, check=True)

def main():
    args = sys.argv[1:]
    target = None
    if "--plot" in args:
        target = args[args.index("--plot") + 1]
        del args[args.index("--plot"):args.index("--plot") + 2]
    build = args[0] if args else os.path.join(here, "..", "..", "build", "release")
    netsim = os.path.join(build, "bin", "netsim")
    if not shutil.which("ngspice"):
        print("ngspice is not installed: skipping the comparison")
        return
    work = tempfile.mkdtemp()
    results = {}
    try:
        for name, (body, signal, exact) in DECKS.items():
            results[name] = closed_form_runs(netsim, work, name, body, signal, exact)
        results["transformer, 1000 periods"] = transformer_runs(netsim, work)
    finally:
        shutil.rmtree(work)
    print("| deck | reltol | netsim s | netsim error | ngspice s | ngspice error |")
    print("|---|---|---|---|---|---|")
    for name, runs in results.items():
        for reltol, tn, en, tg, eg in runs:
            print(f"| {name} | {reltol} | {tn:.3f} | {en:.2g} | {tg:.3f} | {eg:.2g} |")
    if target:
        plot(results, target)

main()
