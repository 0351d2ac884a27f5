"""Netlists that grow: an RC ladder of N sections and N copies of the
transformer circuit, each written for netsim and for ngspice.

    python3 decks.py ladder N OUT.cir            (one deck, both tools)
    python3 decks.py transformer N netsim|ngspice OUT.cir
"""
import sys

def ladder(n):
    """A pulse into N sections of 10 Ohm and 1 pF: the far end lags by
    about N^2 RC, a microsecond at 300 sections."""
    lines = [f"RC ladder of {n} sections", "V1 n0 0 PULSE(0 1 0 1n 1n 5u 10u)"]
    for k in range(1, n + 1):
        lines.append(f"R{k} n{k - 1} n{k} 10")
        lines.append(f"C{k} n{k} 0 1p")
    probes = f"v(n{n // 2}) v(n{n})"
    lines += [".tran 10n 20u", f".print tran {probes}", f".save {probes}", ".end"]
    return "\n".join(lines) + "\n"

def transformer(n, tool):
    """N transformers, each driven by its own 100 kHz source through 50 Ohm
    with loaded secondaries, for 1000 carrier periods (10 ms)."""
    lines = [f"{n} copies of the three-winding transformer"]
    for c in range(n):
        lines += [f"Vs{c} in{c} 0 SIN(0 1 100k)", f"Rs{c} in{c} p1_{c} 50",
                  f"Rl2{c} p2_{c} 0 1k", f"Rl3{c} p3_{c} 0 100"]
        if tool == "netsim":
            lines += [f"N{c} p1_{c} 0 p2_{c} 0 p3_{c} 0 Dorvik L1=1 L2=1 L3=0.5 R1=5 R2=5 R3=2 C1=100 C2=100"
                      " C3=10 C4=10 k12=0.9 k13=0.8 k23=0.7"]
        else:  # the same windings from R, L, C and K (winding 2 reversed, as in transformer_rlck.cir)
            lines += [f"C3{c} p1_{c} 0 10p", f"R1{c} p1_{c} x1_{c} 5", f"L1{c} x1_{c} y1_{c} 1m",
                      f"C1{c} y1_{c} 0 100n", f"C4{c} p2_{c} 0 10p", f"R2{c} p2_{c} x2_{c} 5",
                      f"L2{c} y2_{c} x2_{c} 1m", f"C2{c} y2_{c} 0 100n", f"R3{c} p3_{c} x3_{c} 2",
                      f"L3{c} x3_{c} 0 0.5m", f"K12{c} L1{c} L2{c} 0.9", f"K13{c} L1{c} L3{c} 0.8",
                      f"K23{c} L2{c} L3{c} 0.7"]
    probes = f"v(p2_{n - 1}) v(p3_{n - 1})"
    lines += [".tran 100n 10m", f".print tran {probes}", f".save {probes}", ".end"]
    return "\n".join(lines) + "\n"

if __name__ == "__main__":
    kind, n = sys.argv[1], int(sys.argv[2])
    text = ladder(n) if kind == "ladder" else transformer(n, sys.argv[3])
    with open(sys.argv[-1], "w") as out:
        out.write(text)
