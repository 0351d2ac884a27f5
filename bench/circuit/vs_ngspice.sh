#!/usr/bin/env bash
# The transformer at its 100 kHz carrier for 10 ms (1000 periods): wall time
# of netsim (Dorvik) and of ngspice (the same circuit from R, L, C and K with
# the transformer's coupling signs), and each result's worst phasor error
# over the last millisecond against the AC solution, at ngspice's default
# tolerance and at reltol 1e-6 (each tool at the same setting). Run from the source
# tree after a release build:
#   bash bench/circuit/vs_ngspice.sh [BUILD_DIR]
# Skips (exit 0) when ngspice is not installed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build/release}"
netsim="$build/bin/netsim"
if ! command -v ngspice >/dev/null; then
  echo "ngspice is not installed: skipping the comparison"
  exit 0
fi
[ -x "$netsim" ] || { echo "no $netsim: build the release preset first" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Seconds of the fastest of three runs of "$@" (its standard error kept in
# $work/stderr).
fastest() {
  python3 - "$work/stderr" "$@" <<'PY'
import subprocess, sys, time
best = None
for _ in range(3):
    start = time.perf_counter()
    with open(sys.argv[1], "w") as err:
        subprocess.run(sys.argv[2:], stdout=subprocess.DEVNULL, stderr=err, check=True)
    t = time.perf_counter() - start
    best = t if best is None else min(best, t)
print(f"{best:.3f}")
PY
}

# a / b, and a * 1e6 / b, for the table.
ratio() { python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.2f}')" "$1" "$2"; }
micro() { python3 -c "import sys; print(f'{float(sys.argv[1]) * 1e6 / float(sys.argv[2]):.2f}')" "$1" "$2"; }

sed 's/^\.tran.*/.ac lin 1 100k 100k/' "$here/transformer_dorvik.cir" >"$work/ac.cir"
"$netsim" run --quiet "$work/ac.cir" -o "$work/ac.csv" 2>/dev/null

with_options() {  # FILE RELTOL -> FILE with .options reltol inserted before .tran
  if [ "$2" = default ]; then cat "$1"; else sed "s/^\.tran/.options reltol=$2\n.tran/" "$1"; fi
}

printf '%-22s %10s %10s %7s %11s %11s %12s %14s\n' setting netsim_s ngspice_s ratio netsim_err ngspice_err us_per_step us_per_residual
for setting in default 1e-6; do
  with_options "$here/transformer_dorvik.cir" "$setting" >"$work/n.cir"
  with_options "$here/transformer_rlck.cir" "$setting" | sed "s|^\.end$|.control\nrun\nwrdata $work/ng.txt v(p2) v(p3)\nquit\n.endc\n.end|" >"$work/g.cir"
  # Not --quiet: the summary line of steps and residual calls is read below.
  tn=$(fastest "$netsim" run "$work/n.cir" -o "$work/n.csv")
  summary=$(tail -1 "$work/stderr")
  tg=$(fastest ngspice -b "$work/g.cir")
  en=$(python3 "$here/phasor_error.py" 100e3 "$work/ac.csv" "$work/n.csv" csv 'v(p2)' 'v(p3)')
  eg=$(python3 "$here/phasor_error.py" 100e3 "$work/ac.csv" "$work/ng.txt" wrdata 'v(p2)' 'v(p3)')
  steps=$(echo "$summary" | sed -E 's/.* ([0-9]+) steps.*/\1/')
  calls=$(echo "$summary" | sed -E 's/.* ([0-9]+) residual calls.*/\1/')
  printf '%-22s %10s %10s %7s %11s %11s %12s %14s\n' "reltol $setting" "$tn" "$tg" "$(ratio "$tn" "$tg")" "$en" "$eg" \
    "$(micro "$tn" "$steps")" "$(micro "$tn" "$calls")"
done
