#!/usr/bin/env python3
"""Worst phasor error of a transient over its last millisecond.

usage: phasor_error.py FREQ AC.csv TRAN FORMAT SIGNAL...

AC.csv is netsim's AC table (SIGNAL.re, SIGNAL.im columns); TRAN is a
transient, FORMAT "csv" (netsim: a header row, time first) or "wrdata"
(ngspice: time and value pairs per signal, in SIGNAL order). Each carrier
period of the last millisecond is fitted with a cos wt + b sin wt + c;
the printed figure is the largest |phasor - AC phasor| / |AC phasor| over
those periods and the signals. The source is a sine, whose phasor is -j.
work_precision.py uses the same functions on other windows.
"""
import csv
import math
import sys


def solve3(m, r):
    # Gaussian elimination with partial pivoting on a 3x3 system.
    a = [row[:] + [v] for row, v in zip(m, r)]
    for c in range(3):
        p = max(range(c, 3), key=lambda i: abs(a[i][c]))
        a[c], a[p] = a[p], a[c]
        for i in range(c + 1, 3):
            f = a[i][c] / a[c][c]
            for j in range(c, 4):
                a[i][j] -= f * a[c][j]
    x = [0.0] * 3
    for i in (2, 1, 0):
        x[i] = (a[i][3] - sum(a[i][j] * x[j] for j in range(i + 1, 3))) / a[i][i]
    return x


def fit(samples, w):
    m = [[0.0] * 3 for _ in range(3)]
    r = [0.0] * 3
    for t, y in samples:
        b = (math.cos(w * t), math.sin(w * t), 1.0)
        for i in range(3):
            r[i] += b[i] * y
            for j in range(3):
                m[i][j] += b[i] * b[j]
    a, s, _ = solve3(m, r)
    return complex(a, -s) * 1j


def reference(ac_file, signals):
    """Each signal's phasor in netsim's AC table (SIGNAL.re, SIGNAL.im)."""
    with open(ac_file) as f:
        rows = list(csv.DictReader(f))
    return {s: complex(float(rows[0][s + ".re"]), float(rows[0][s + ".im"])) for s in signals}


def read_series(tran_file, form, signals):
    """Each signal's (time, value) samples from a netsim CSV or ngspice wrdata file."""
    series = {s: [] for s in signals}
    with open(tran_file) as f:
        if form == "csv":
            for row in csv.DictReader(f):
                for s in signals:
                    series[s].append((float(row["time"]), float(row[s])))
        else:
            for line in f:
                v = [float(x) for x in line.split()]
                for k, s in enumerate(signals):
                    series[s].append((v[2 * k], v[2 * k + 1]))
    return series


def window_error(series, phasors, freq, lo, hi):
    """The largest |phasor - reference| / |reference| over the whole carrier
    periods from lo to hi and the signals."""
    w = 2 * math.pi * freq
    period = 1.0 / freq
    worst = 0.0
    for s, samples in series.items():
        for k in range(int(round((hi - lo) / period))):
            a, b = lo + k * period, lo + (k + 1) * period
            window = [p for p in samples if a <= p[0] <= b]
            worst = max(worst, abs(fit(window, w) - phasors[s]) / abs(phasors[s]))
    return worst


def main():
    freq, ac_file, tran_file, form = float(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    signals = sys.argv[5:]
    series = read_series(tran_file, form, signals)
    end = min(samples[-1][0] for samples in series.values())
    print(f"{window_error(series, reference(ac_file, signals), freq, end - 1e-3, end):.3e}")


if __name__ == "__main__":
    main()
