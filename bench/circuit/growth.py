"""How netsim's cost grows with the circuit, beside ngspice on the same
decks: RC ladders of 100 to 3000 sections and 3 to 100 copies of the
transformer (decks.py writes them). Each tool runs as a whole process,
median wall time of three runs, with its peak resident memory; then the
growth exponent of netsim's time from 1000 to 3000 sections. Run from the
source tree after a release build:

    python3 bench/circuit/growth.py [BUILD_DIR] [--quick]

--quick leaves out the largest cases. Skips (exit 0) without ngspice.
"""
import math, os, re, shutil, statistics, subprocess, sys, tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import decks

def measure(command):
    """Median wall seconds and the largest peak memory (MB) of three runs."""
    times, peaks = [], []
    for _ in range(3):
        r = subprocess.run(["/usr/bin/time", "-f", "%e %M"] + command, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True)
        if r.returncode != 0:
            raise SystemExit(f"{' '.join(command)} failed:\n{r.stderr}")
        seconds, kib = r.stderr.strip().splitlines()[-1].split()
        times.append(float(seconds))
        peaks.append(float(kib) / 1024)
    return statistics.median(times), max(peaks)

def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    quick = "--quick" in sys.argv
    build = args[0] if args else os.path.join(here, "..", "..", "build", "release")
    netsim = os.path.join(build, "bin", "netsim")
    if not shutil.which("ngspice"):
        print("ngspice is not installed: skipping the comparison")
        return
    ladders = [100, 300, 1000, 3000] if not quick else [100, 300, 1000]
    copies = [3, 10, 30, 100] if not quick else [3, 10, 30]
    work = tempfile.mkdtemp()
    rows, ladder_times = [], {}
    try:
        for n in ladders:
            deck = os.path.join(work, f"ladder{n}.cir")
            with open(deck, "w") as f:
                f.write(decks.ladder(n))
            tn, mn = measure([netsim, "run", "--quiet", deck, "-o", os.path.join(work, "out.csv")])
            tg, mg = measure(["ngspice", "-b", deck])
            ladder_times[n] = tn
            rows.append((f"RC ladder, {n} sections", tn, mn, tg, mg))
        for n in copies:
            ours, theirs = os.path.join(work, f"tn{n}.cir"), os.path.join(work, f"tg{n}.cir")
            with open(ours, "w") as f:
                f.write(decks.transformer(n, "netsim"))
            with open(theirs, "w") as f:
                f.write(decks.transformer(n, "ngspice"))
            tn, mn = measure([netsim, "run", "--quiet", ours, "-o", os.path.join(work, "out.csv")])
            tg, mg = measure(["ngspice", "-b", theirs])
            rows.append((f"{n} transformer copies", tn, mn, tg, mg))
    finally:
        shutil.rmtree(work)
    print(f"| circuit | netsim s | ngspice s | ratio | netsim MB | ngspice MB |")
    print(f"|---|---|---|---|---|---|")
    for name, tn, mn, tg, mg in rows:
        print(f"| {name} | {tn:.3f} | {tg:.3f} | {tn / tg:.2f} | {mn:.0f} | {mg:.0f} |")
    if 1000 in ladder_times and 3000 in ladder_times:
        exponent = math.log(ladder_times[3000] / ladder_times[1000]) / math.log(3.0)
        print(f"netsim's time grows as size^{exponent:.2f} from 1000 to 3000 sections")

main()
