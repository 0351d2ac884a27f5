#!/usr/bin/env bash
# sfun run --mc writes the same table, byte for byte, for one thread and
# eight and (with "mpi") for one MPI rank and three; a run whose drawn pulse
# duty is refused is recorded and the exit status is 3; with --isolate (each
# run in a child process) the table is the same again. Exit 77: skipped.
set -euo pipefail
sfun=$1 mode=${2:-threads} has_mpi=${3:-0}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$(dirname "$0")/refused_duty.toml" "$scratch/model.toml"

table() {  # the output file, then the command's launcher (if any) and options
  local out=$1 status=0
  shift
  "$@" --mc 50 --seed 9 --quiet --table "$out" || status=$?
  [ "$status" -eq 3 ] || { echo "exit status $status, not 3 (some runs fail)"; exit 1; }
}

table "$scratch/reference.csv" "$sfun" run "$scratch/model.toml" --jobs 1
awk -F, 'NR == 1 { if ($0 != "run,p.duty,g.gain,on,failure") { print "header: " $0; bad = 1 }; next }
         $2 > 1 { failed++; if ($4 != "nan" || $5 !~ /duty/) { print "failed run: " $0; bad = 1 }; next }
         { if ($4 == "nan" || $5 != "") { print "row: " $0; bad = 1 } }
         END { if (NR != 51 || failed == 0) { print NR " lines, " failed " failed"; bad = 1 }; exit bad }' \
  "$scratch/reference.csv"

compare() {  # a name, then the launcher and options
  local name=$1
  shift
  table "$scratch/$name.csv" "$@"
  cmp "$scratch/reference.csv" "$scratch/$name.csv" || { echo "$name differs from --jobs 1"; exit 1; }
}

if [ "$mode" = threads ]; then
  compare jobs8 "$sfun" run "$scratch/model.toml" --jobs 8
  compare isolated8 "$sfun" run "$scratch/model.toml" --jobs 8 --isolate
  exit 0
fi

command -v mpirun >/dev/null || { echo "no mpirun: skipped"; exit 77; }
[ "$has_mpi" = 1 ] || { echo "built without MPI: skipped"; exit 77; }
# OpenMPI keeps what MPI_Init allocates to the end: the thread runs above
# check our own code for leaks.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
mpi=(mpirun --oversubscribe)
[ "$(id -u)" -eq 0 ] && mpi+=(--allow-run-as-root)
compare ranks1 "${mpi[@]}" -n 1 "$sfun" run "$scratch/model.toml" --jobs 2
compare ranks3 "${mpi[@]}" -n 3 "$sfun" run "$scratch/model.toml" --jobs 1
compare isolated_ranks3 "${mpi[@]}" -n 3 "$sfun" run "$scratch/model.toml" --jobs 2 --isolate
