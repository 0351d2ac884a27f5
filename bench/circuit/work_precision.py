"""Error against time for netsim and ngspice on the same decks, reltol 1e-3
to 1e-7 (each tool at the same setting), printed as a table and drawn as a
log-log plot with gnuplot. The error is the largest deviation from the
exact solution relative to the signal's peak: closed forms for an RC on a
pulse, an RL on a PWL source and an LC tank ringing from its initial
voltage; for the transformer over 1000 carrier periods, the worst phasor
error over the last millisecond against netsim's AC solution
(phasor_error.py). The switched deck is the same transformer with a Fennick
switch putting 20 Ohm across winding 3 at the gate's edges (2.5, 5 and
7.5 ms; ngspice runs coupled inductors and its S switch): its error is the
worst phasor error, over each carrier period of the last half millisecond
before each switch instant and before the end, against the AC solution of
the circuit with the switch in the position it holds there (replaced by
R_closed or 1 / G_open). Those windows start 2 ms after the switch before
them, some twenty time constants of the slowest mode, so the switching
transient has decayed below what either tool resolves and the error is the
integration's alone. The two decks' AC solutions in each position are
printed against each other, the check that they are the same circuit.
Wall time is the fastest of three whole-process runs.

    python3 bench/circuit/work_precision.py [BUILD_DIR] [--plot FILE.png]

Skips (exit 0) without ngspice.
"""
import csv, math, os, shutil, subprocess, sys, tempfile, time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import phasor_error

RELTOLS = ["1e-3", "1e-4", "1e-5", "1e-6", "1e-7"]

def segments(corners, t):
    """The pieces of u before t: (start value, slope, length up to t)."""
    for (ta, ua), (tb, ub) in zip(corners, corners[1:]):
        if ta >= t:
            break
        if tb > ta:
            yield ua, (ub - ua) / (tb - ta), min(t, tb) - ta

def pwl_first_order(corners, tau, t):
    """v' = (u - v) / tau from v = 0, u linear between its corners."""
    v = 0.0
    for ua, slope, s in segments(corners, t):
        v = ua + slope * (s - tau) + (v - ua + slope * tau) * math.exp(-s / tau)
    return v

def pwl_second_order(corners, tau1, tau2, t):
    """Two first-order lags in a row, v1' = (u - v1) / tau1 and
    v2' = (v1 - v2) / tau2 from rest (tau1 != tau2), u linear between its
    corners: v2. On a piece u = u0 + m s, v1 = a + m s + c e^(-s/tau1)
    with a = u0 - m tau1, and v2 = a + m (s - tau2) + k e^(-s/tau1) +
    (v2(0) - a + m tau2 - k) e^(-s/tau2) with k = c tau1 / (tau1 - tau2)."""
    v1 = v2 = 0.0
    for u0, m, s in segments(corners, t):
        a = u0 - m * tau1
        c = v1 - a
        k = c * tau1 / (tau1 - tau2)
        v1, v2 = (a + m * s + c * math.exp(-s / tau1),
                  a + m * (s - tau2) + k * math.exp(-s / tau1) + (v2 - a + m * tau2 - k) * math.exp(-s / tau2))
    return v2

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
SLOW_CORNERS = pulse_corners(1e-6, 1e-6, 3e-6, 1e-6, 10e-6, 30e-6)
LADDER_CORNERS = pulse_corners(0.5e-6, 0.2e-6, 2e-6, 0.2e-6, 6e-6, 20e-6)
FLUSH_CORNERS = pulse_corners(0.0, 1e-6, 3e-6, 1e-6, 5e-6, 20e-6)

DECKS = {
    "RC on a pulse": ("V1 in 0 PULSE(0 1 1u 10n 10n 4u 10u)\nR1 in out 1k\nC1 out 0 1n\n.tran 10n 30u\n", "v(out)",
                      lambda t: pwl_first_order(RC_CORNERS, 1e-6, t)),
    "RL on a PWL source": ("V1 in 0 PWL(0 0 1u 0 2u 1 5u 1 5.5u -0.5 12u 0.2)\nL1 in out 1m\nR1 out 0 1k\n"
                           ".tran 10n 20u\n", "v(out)", lambda t: pwl_first_order(RL_CORNERS, 1e-6, t)),
    "LC tank from .ic": ("L1 a 0 1m\nC1 a 0 1u\n.ic v(a)=1\n.tran 1u 2m uic\n", "v(a)",
                         lambda t: math.cos(LC_W * t)),
    "RC on a pulse with 1 us edges": ("V1 in 0 PULSE(0 1 1u 1u 1u 3u 10u)\nR1 in out 1k\nC1 out 0 1n\n.tran 10n 30u\n",
                                      "v(out)", lambda t: pwl_first_order(SLOW_CORNERS, 1e-6, t)),
    "buffered RC ladder of Galdry resistors": (
        "V1 in 0 PULSE(0 1 0.5u 0.2u 0.2u 2u 6u)\nN1 in a Galdry R=1k\nC1 a 0 1n\nE1 b 0 a 0 1\n"
        "N2 b c Galdry R=1k\nC2 c 0 0.5n\n.tran 10n 20u\n", "v(c)",
        lambda t: pwl_second_order(LADDER_CORNERS, 1e-6, 0.5e-6, t),
        "V1 in 0 PULSE(0 1 0.5u 0.2u 0.2u 2u 6u)\nR1 in a 1k\nC1 a 0 1n\nE1 b 0 a 0 1\n"
        "R2 b c 1k\nC2 c 0 0.5n\n.tran 10n 20u\n"),
    "RC held at 2 V by .ic": ("V1 in 0 1\nR1 in out 1k\nC1 out 0 1n\n.ic v(out)=2\n.tran 10n 10u\n", "v(out)",
                              lambda t: 1.0 + math.exp(-t / 1e-6)),
    "RC on a pulse ending at its period's end": (
        "V1 in 0 PULSE(0 1 0 1u 1u 3u 5u)\nR1 in out 1k\nC1 out 0 1n\n.tran 10n 20u\n", "v(out)",
        lambda t: pwl_first_order(FLUSH_CORNERS, 1e-6, t)),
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

def closed_form_runs(netsim, work, name, body, signal, exact, peer_body=None):
    """Both tools on the deck (ngspice on peer_body when netsim's uses a
    component), each row against the exact solution."""
    out = []
    for reltol in RELTOLS:
        deck = os.path.join(work, "n.cir")
        with open(deck, "w") as f:
            f.write(f"{name}\n" + with_reltol(body, reltol) + f".print tran {signal}\n.end\n")
        ng = os.path.join(work, "g.cir")
        with open(ng, "w") as f:
            f.write(f"{name}\n" + with_reltol(peer_body or body, reltol) +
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

def as_ac(text, switch_line=None, resistance=None):
    """The deck with its .tran turned into an AC analysis at the carrier and,
    for a switched deck, the switch replaced by its resistance in one
    position (the gate source left out)."""
    lines = []
    for line in text.splitlines():
        if line.startswith(".tran"):
            line = ".ac lin 1 100k 100k"
        elif switch_line and line.startswith(switch_line):
            line = f"Rswitch s 0 {resistance}"
        elif line.startswith("Vgate"):
            continue
        lines.append(line)
    return "\n".join(lines) + "\n"

def with_wrdata(text, path, signals):
    return text.replace(".end", f".control\nrun\nwrdata {path} {signals}\nquit\n.endc\n.end")

def netsim_ac(netsim, work, text, name):
    deck, table = os.path.join(work, name + ".cir"), os.path.join(work, name + ".csv")
    with open(deck, "w") as f:
        f.write(text)
    subprocess.run([netsim, "run", "--quiet", deck, "-o", table], check=True, stderr=subprocess.DEVNULL)
    return phasor_error.reference(table, SIGNALS)

def ngspice_ac(work, text, name):
    """ngspice's AC solution of the same circuit: frequency, re, im per signal."""
    deck, table = os.path.join(work, name + ".cir"), os.path.join(work, name + ".txt")
    with open(deck, "w") as f:
        f.write(with_wrdata(text, table, " ".join(SIGNALS)))
    subprocess.run(["ngspice", "-b", deck], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(table) as f:
        v = [float(x) for x in f.read().split()]
    return {s: complex(v[3 * k + 1], v[3 * k + 2]) for k, s in enumerate(SIGNALS)}

SIGNALS = ["v(p2)", "v(p3)"]

# The switched deck's windows: the last half millisecond before each switch
# instant and before the end, each 2 ms after the instant before it (some
# twenty time constants of the slowest mode, 0.1 ms: its trace is below
# 1e-12 there), with the switch position over it.
SWITCHED_WINDOWS = [(2.0e-3, 2.5e-3, "open"), (4.5e-3, 5.0e-3, "closed"), (7.0e-3, 7.5e-3, "open"),
                    (9.5e-3, 10.0e-3, "closed")]
SWITCH_RESISTANCE = {"closed": 0.1, "open": 1e9}  # R_closed and 1 / G_open

def phasor_runs(netsim, work, ours, theirs, windows):
    """Errors of both tools over windows of (from, to, AC reference)."""
    out = []
    for reltol in RELTOLS:
        deck, ng = os.path.join(work, "n.cir"), os.path.join(work, "g.cir")
        with open(deck, "w") as f:
            f.write(with_reltol(ours, reltol))
        with open(ng, "w") as f:
            f.write(with_wrdata(with_reltol(theirs, reltol), os.path.join(work, "g.txt"), " ".join(SIGNALS)))
        tn = fastest([netsim, "run", "--quiet", deck, "-o", os.path.join(work, "n.csv")])
        tg = fastest(["ngspice", "-b", ng])
        err = []
        for path, kind in ((os.path.join(work, "n.csv"), "csv"), (os.path.join(work, "g.txt"), "wrdata")):
            series = phasor_error.read_series(path, kind, SIGNALS)
            err.append(max(phasor_error.window_error(series, ref, 100e3, lo, hi) for lo, hi, ref in windows))
        out.append((reltol, tn, err[0], tg, err[1]))
    return out

def deck_text(name):
    with open(os.path.join(here, name)) as f:
        return f.read()

def transformer_runs(netsim, work):
    ours = deck_text("transformer_dorvik.cir")
    reference = netsim_ac(netsim, work, as_ac(ours), "ac")
    return phasor_runs(netsim, work, ours, deck_text("transformer_rlck.cir"), [(9e-3, 10e-3, reference)])

def switched_runs(netsim, work):
    """The switched load, with how closely the two decks' AC solutions agree
    in each position (the check that they are the same circuit)."""
    ours, theirs = deck_text("switched_load_dorvik.cir"), deck_text("switched_load_rlck.cir")
    references, agreement = {}, 0.0
    for position, r in SWITCH_RESISTANCE.items():
        references[position] = netsim_ac(netsim, work, as_ac(ours, "N2 ", r), "ac_" + position)
        peer = ngspice_ac(work, as_ac(theirs, "S1 ", r), "gac_" + position)
        agreement = max(agreement, *(abs(peer[s] - references[position][s]) / abs(references[position][s])
                                     for s in SIGNALS))
    windows = [(lo, hi, references[position]) for lo, hi, position in SWITCHED_WINDOWS]
    return phasor_runs(netsim, work, ours, theirs, windows), agreement

def plot(results, target):
    data = os.path.splitext(target)[0] + ".dat"
    with open(data, "w") as f:
        for name, runs in results.items():
            for tool, (ti, ei) in (("netsim", (1, 2)), ("ngspice", (3, 4))):
                f.write(f"# {name} {tool}\n")
                for r in runs:
                    f.write(f"{r[ti]} {r[ei]}\n")
                f.write("\n\n")
    # One colour a deck; netsim solid with dots, ngspice dashed with squares.
    colours = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22",
               "#17becf"]
    plots, index = [], 0
    for k, name in enumerate(results):
        for tool, style in (("netsim", "lp pt 7"), ("ngspice", "lp pt 5 dt 2")):
            plots.append(f"'{data}' index {index} with {style} lc rgb '{colours[k % len(colours)]}' "
                         f"title '{name}, {tool}'")
            index += 1
    script = (f"set terminal pngcairo size 1000,800\nset output '{target}'\nset logscale xy\n"
              "set xlabel 'wall time (s)'\nset ylabel 'max error / peak'\nset key outside below maxcols 2\nset grid\n"
              "set title 'Work against precision, reltol 1e-3 to 1e-7'\nplot " + ", ".join(plots) + "\n")
    subprocess.run(["gnuplot"], input=script, text=True, check=True)

def worst_time_ratio(runs):
    """For each error ngspice reaches, netsim's fastest run at that error or
    less over ngspice's time there: the worst such ratio."""
    worst = None
    for _, _, _, tg, eg in runs:
        times = [tn for _, tn, en, _, _ in runs if en <= eg]
        if not times:
            return f"netsim does not reach ngspice's error {eg:.2g}"
        ratio = min(times) / tg
        worst = ratio if worst is None else max(worst, ratio)
    return f"at every error ngspice reaches, netsim takes at most {worst:.2f} of its time"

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
        for name, deck in DECKS.items():
            results[name] = closed_form_runs(netsim, work, name, *deck)
        results["transformer, 1000 periods"] = transformer_runs(netsim, work)
        results["transformer switching a load"], agreement = switched_runs(netsim, work)
    finally:
        shutil.rmtree(work)
    print("| deck | reltol | netsim s | netsim error | ngspice s | ngspice error |")
    print("|---|---|---|---|---|---|")
    for name, runs in results.items():
        for reltol, tn, en, tg, eg in runs:
            print(f"| {name} | {reltol} | {tn:.3f} | {en:.2g} | {tg:.3f} | {eg:.2g} |")
    print(f"switched load: the two decks' AC solutions differ by at most {agreement:.1e} of the phasor")
    for name, runs in results.items():
        print(f"{name}: {worst_time_ratio(runs)}")
    if target:
        plot(results, target)

if __name__ == "__main__":
    main()
