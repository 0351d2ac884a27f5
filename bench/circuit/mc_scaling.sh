#!/usr/bin/env bash
# Monte Carlo of the transformer (transformer_mc.cir: 1,000 runs of five
# carrier periods, the secondary's phasor measured): runs per second on 1, 2,
# 4 and all cores, and under mpirun with 2 and 4 ranks of one thread each.
# Usage: bench/circuit/mc_scaling.sh [build/release/bin/netsim] [runs]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
netsim=${1:-build/release/bin/netsim} runs=${2:-1000}
deck=$here/transformer_mc.cir
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

rate() {  # a label, the threads, then the launcher, if any
  local label=$1 jobs=$2
  shift 2
  local start end
  start=$(date +%s.%N)
  "$@" "$netsim" run --quiet "$deck" --mc "$runs" --seed 1 --jobs "$jobs" --table "$scratch/$label.csv" >/dev/null
  end=$(date +%s.%N)
  python3 -c "import sys; t = float(sys.argv[2]) - float(sys.argv[1]); print(f'{sys.argv[3]:>10}: {t:7.2f} s, {int(sys.argv[4]) / t:8.1f} runs/s')" \
    "$start" "$end" "$label" "$runs"
  cmp -s "$scratch/$label.csv" "$scratch/threads1.csv" || echo "  (table differs from threads1)"
}

rate threads1 1
rate threads2 2
rate threads4 4
rate "threads$(nproc)" "$(nproc)"
if command -v mpirun >/dev/null; then
  # Unbound, as the threads are: on a shared machine a rank pinned to a busy
  # core cannot move off it.
  mpi=(mpirun --oversubscribe --bind-to none)
  [ "$(id -u)" -eq 0 ] && mpi+=(--allow-run-as-root)
  rate ranks2 1 "${mpi[@]}" -n 2
  rate ranks4 1 "${mpi[@]}" -n 4
fi
