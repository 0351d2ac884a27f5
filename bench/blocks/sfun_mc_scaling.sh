#!/usr/bin/env bash
# Runs per second of `sfun run --mc` on the block chain of mc_chain.toml: on
# 1, 2, 4 and all cores, and under mpirun with 2 and 4 ranks (one thread
# each). Usage: sfun_mc_scaling.sh SFUN [RUNS] (default 100000).
set -euo pipefail
sfun=$1 runs=${2:-100000}
model=$(dirname "$0")/mc_chain.toml
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
rate() {  # a label, the threads per process, then the launcher (if any)
  local label=$1 jobs=$2 began ended
  shift 2
  began=$(date +%s.%N)
  "$@" "$sfun" run "$model" --mc "$runs" --seed 1 --jobs "$jobs" --quiet --table "$scratch/runs.csv"
  ended=$(date +%s.%N)
  awk -v l="$label" -v n="$runs" -v a="$began" -v b="$ended" 'BEGIN { printf "%-18s %10.0f runs/s\n", l, n / (b - a) }'
}
for jobs in 1 2 4 "$(nproc)"; do rate "threads $jobs" "$jobs"; done
command -v mpirun >/dev/null || { echo "no mpirun: no MPI figures"; exit 0; }
mpi=(mpirun --oversubscribe)
[ "$(id -u)" -eq 0 ] && mpi+=(--allow-run-as-root)
for ranks in 2 4; do rate "mpirun -n $ranks" 1 "${mpi[@]}" -n "$ranks"; done
