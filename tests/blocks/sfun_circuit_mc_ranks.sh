#!/usr/bin/env bash
# The Monte Carlo of circuit_mc/mc.toml (a circuit block's .param drawn)
# writes the same table, byte for byte, with each run in a child process
# (--isolate) and over three MPI ranks as with one thread.
# Exit 77: skipped (no MPI).
set -euo pipefail
sfun=$1 has_mpi=${2:-0}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$(dirname "$0")/circuit_mc/mc.toml" "$(dirname "$0")/circuit_mc/rcp.cir" "$scratch/"

table() {  # the output file, then the launcher (if any) and options
  local out=$1
  shift
  "$@" --mc 30 --seed 4 --quiet --table "$out"
}
table "$scratch/reference.csv" "$sfun" run "$scratch/mc.toml" --jobs 1
[ "$(wc -l <"$scratch/reference.csv")" -eq 31 ] || { echo "not 30 runs"; exit 1; }
table "$scratch/isolated.csv" "$sfun" run "$scratch/mc.toml" --jobs 8 --isolate
cmp "$scratch/reference.csv" "$scratch/isolated.csv" || { echo "--isolate differs from --jobs 1"; exit 1; }

command -v mpirun >/dev/null || { echo "no mpirun: skipped"; exit 77; }
[ "$has_mpi" = 1 ] || { echo "built without MPI: skipped"; exit 77; }
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
mpi=(mpirun --oversubscribe)
[ "$(id -u)" -eq 0 ] && mpi+=(--allow-run-as-root)
table "$scratch/ranks3.csv" "${mpi[@]}" -n 3 "$sfun" run "$scratch/mc.toml" --jobs 1
cmp "$scratch/reference.csv" "$scratch/ranks3.csv" || { echo "three ranks differ from --jobs 1"; exit 1; }
