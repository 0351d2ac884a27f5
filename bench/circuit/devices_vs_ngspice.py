"""The built-in devices beside ngspice on the same decks: a diode-bridge
rectifier (its load voltage v(p,m): either node alone swings by the supply
at each commutation, an edge no two time grids sample alike), the bipolar
amplifier of the suite, and diode-clamped RC ladders
of 100 to 1000 sections (growth). Each tool runs as a whole process, the
fastest of three runs; then the worst difference of the output between the
two over the run. Run from the source tree after a release build:

    python3 bench/circuit/devices_vs_ngspice.py [BUILD_DIR]

Skips (exit 0) without ngspice.
"""
import bisect, csv, math, os, shutil, subprocess, sys, tempfile, time

here = os.path.dirname(os.path.abspath(__file__))

BRIDGE = """diode bridge rectifier
V1 a 0 SIN(0 10 1k)
D1 a p dm
D2 0 p dm
D3 m a dm
D4 m 0 dm
RL p m 1k
CL p m 10u
.model dm D (IS=4n N=1.9 RS=0.05 CJO=20p TT=10n BV=100)
.tran 1u 20m
"""

AMPLIFIER = """differential pair, PNP follower
VCC vcc 0 12
VEE vee 0 -12
VIN in 0 SIN(0 10m 100k)
Q1 c1 in e qn
Q2 c2 0 e qn
RC1 vcc c1 10k
RC2 vcc c2 10k
IEE e vee 1m
Q3 vee c2 o qp
RO o vcc 4.7k
.model qn NPN (IS=2e-16 BF=150 VAF=80 IKF=20m RB=120 RE=1.5 RC=20 CJE=1.2p CJC=0.6p TF=300p TR=20n)
.model qp PNP (IS=1e-16 BF=80 VAF=50 RB=200 CJE=1p CJC=1p TF=500p TR=30n)
.tran 20n 300u
"""

def ladder(sections):
    lines = [f"diode-clamped RC ladder of {sections} sections", "V1 n0 0 SIN(0 5 10k)"]
    for k in range(1, sections + 1):
        lines += [f"R{k} n{k-1} n{k} 100", f"C{k} n{k} 0 1n", f"DA{k} n{k} 0 dm", f"DB{k} 0 n{k} dm"]
    lines += [".model dm D (IS=1e-14 CJO=1p)", ".tran 1u 200u"]
    return "\n".join(lines) + "\n"

def fastest(command):
    best = None
    for _ in range(3):
        start = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        t = time.perf_counter() - start
        best = t if best is None else min(best, t)
    return best

def worst_difference(ours_csv, theirs_dat, column):
    rows = list(csv.DictReader(open(ours_csv)))
    t = [float(r["time"]) for r in rows]
    v = [float(r[column]) for r in rows]
    worst = 0.0
    for line in open(theirs_dat):
        x, y = map(float, line.split()[:2])
        k = min(max(bisect.bisect_right(t, x), 1), len(t) - 1)
        ours = v[k - 1] + (v[k] - v[k - 1]) * (x - t[k - 1]) / (t[k] - t[k - 1])
        worst = max(worst, abs(ours - y))
    return worst

def compare(netsim, work, name, deck, column):
    ours = os.path.join(work, name + ".cir")
    with open(ours, "w") as f:
        f.write(deck + f".print tran {column}\n.end\n")
    theirs = os.path.join(work, name + "_ng.cir")
    data = os.path.join(work, name + ".dat")
    with open(theirs, "w") as f:
        f.write(deck + f".control\nrun\nwrdata {data} {column}\nquit\n.endc\n.end\n")
    tn = fastest([netsim, "run", "--quiet", ours, "-o", os.path.join(work, name + ".csv")])
    tg = fastest(["ngspice", "-b", theirs])
    error = worst_difference(os.path.join(work, name + ".csv"), data, column)
    print(f"{name:<24} {tn:9.3f} {tg:10.3f} {tn / tg:6.2f} {error:12.2e}")
    return tn, tg

def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "build", "release")
    netsim = os.path.join(build, "bin", "netsim")
    if not shutil.which("ngspice"):
        print("ngspice is not installed: skipping the comparison")
        return
    with tempfile.TemporaryDirectory() as work:
        print(f"{'deck':<24} {'netsim_s':>9} {'ngspice_s':>10} {'ratio':>6} {'worst_diff_V':>12}")
        compare(netsim, work, "bridge", BRIDGE, "v(p,m)")
        compare(netsim, work, "amplifier", AMPLIFIER, "v(o)")
        times = {}
        for n in (100, 300, 1000):
            times[n] = compare(netsim, work, f"ladder_{n}", ladder(n), f"v(n{n // 2})")
        for tool, k in (("netsim", 0), ("ngspice", 1)):
            slope = math.log(times[1000][k] / times[300][k]) / math.log(1000 / 300)
            print(f"growth of {tool}'s time from 300 to 1000 sections: n^{slope:.2f}")

if __name__ == "__main__":
    main()
