#!/usr/bin/env bash
# What writing a CSV costs and how much memory a CSV-only run holds:
#  1. the moving-mass example run for a million hits (10 s of model time):
#     with its CSV, and with nothing logged (the simulation alone);
#  2. peak resident memory (/usr/bin/time -v) of CSV-only runs of 10^6 and
#     10^8 rows, of sfun (a sine through a gain) and netsim (an RC low-pass):
#     with the rows streamed it does not grow with the run.
# Usage: bash bench/writers/csv_streaming.sh [BUILD_DIR] [ROWS ...]
# (the 10^8-row CSV files take about 2.5 GB each for a moment).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/release}
shift || true
rows=("${@:-1000000}")
[ $# -gt 0 ] || rows=(1000000 100000000)
sfun=$build/bin/sfun
netsim=$build/bin/netsim
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== moving mass, 10^6 hits: CSV against the simulation alone"
sed -e 's/^stop_time = 0.04/stop_time = 10/' -e '/^csv = /d' -e '/^plot = /d' -e '/^plot_signals/d' \
  "$root/examples/moving_mass/model.toml" >"$work/model.toml"
sed -e '/^signals = \[/,/\]$/c\signals = []' "$work/model.toml" >"$work/nolog.toml"
if command -v hyperfine >/dev/null; then
  hyperfine --warmup 1 --runs 5 --prepare "rm -f $work/out.csv" \
    -n "with CSV" "$sfun run $work/model.toml --quiet -o $work/out.csv" \
    -n "nothing logged" "$sfun run $work/nolog.toml --quiet"
else
  for model in model nolog; do
    /usr/bin/time -f "$model: %e s" "$sfun" run "$work/$model.toml" --quiet -o "$work/out.csv"
  done
fi
rm -f "$work/out.csv"

peak() {  # peak resident memory of a command, in MiB
  /usr/bin/time -v "$@" 2>"$work/time.txt" >/dev/null
  awk '/Maximum resident set size/ { printf "%.1f MiB", $6 / 1024 }' "$work/time.txt"
}

echo "== peak memory of CSV-only runs"
for n in "${rows[@]}"; do
  stop=$(awk -v n="$n" 'BEGIN { printf "%.9g", (n - 1) * 1e-6 }')
  cat >"$work/sine.toml" <<TOML
connections = ["s.out -> g.in"]
[model]
title = "sine"
stop_time = $stop
base_step = 1e-6
[blocks.s]
type = "sine"
amplitude = 1
frequency = 50
phase = 0
bias = 0
[blocks.g]
type = "gain"
gain = 2
[log]
signals = ["g.out"]
TOML
  printf 'rc\nV1 a 0 SIN(0 1 1k)\nR1 a b 1k\nC1 b 0 1u\n.tran 1u %s\n.end\n' "$stop" >"$work/rc.cir"
  echo "sfun   $n rows: $(peak "$sfun" run "$work/sine.toml" --quiet -o "$work/out.csv"), $(($(wc -l <"$work/out.csv") - 1)) rows written"
  rm -f "$work/out.csv"
  echo "netsim $n rows: $(peak "$netsim" run "$work/rc.cir" --quiet -o "$work/out.csv"), $(($(wc -l <"$work/out.csv") - 1)) rows written"
  rm -f "$work/out.csv"
done
