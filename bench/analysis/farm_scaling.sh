#!/usr/bin/env bash
# Runs per second of the run farm on 1, 2, 4 and all cores, and over 2 and 4
# MPI ranks of one thread each, with the scaling against one core.
# Usage: bench/analysis/farm_scaling.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build/release} runs=${2:-4000}
bench="$build/bench/analysis/farm_bench"
rate() { sed -n 's/.* \([0-9.]*\) runs\/s.*/\1/p'; }
one=$("$bench" --runs "$runs" --jobs 1 | rate)
cores=$(nproc)
echo "threads  runs/s   speed-up  per core"
for jobs in 1 2 4 "$cores"; do
  r=$("$bench" --runs "$runs" --jobs "$jobs" | rate)
  awk -v j="$jobs" -v r="$r" -v one="$one" 'BEGIN { printf "%7d  %7.1f  %8.2f  %8.2f\n", j, r, r / one, r / one / j }'
done
command -v mpirun >/dev/null || { echo "no mpirun: MPI runs left out"; exit 0; }
# The module lies with the tools' libraries, not beside this benchmark.
export CAPFRONT_MPI_MODULE="${CAPFRONT_MPI_MODULE:-$build/lib/capfront/capfront_mpi.so}"
mpi=(mpirun --oversubscribe)
[ "$(id -u)" -eq 0 ] && mpi+=(--allow-run-as-root)
echo "ranks    runs/s   speed-up  against threads"
for ranks in 2 4; do
  r=$("${mpi[@]}" -n "$ranks" "$bench" --runs "$runs" --jobs 1 | rate)
  t=$("$bench" --runs "$runs" --jobs "$ranks" | rate)
  awk -v n="$ranks" -v r="$r" -v t="$t" -v one="$one" 'BEGIN { printf "%5d  %7.1f  %8.2f  %8.2f\n", n, r, r / one, r / t }'
done
