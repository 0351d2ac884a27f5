#!/usr/bin/env bash
# The farm's table is the same, byte for byte, for one thread and eight, and
# (with "mpi") for one MPI rank and three; the failed run is recorded with its
# drawn values and every other run is measured. Exit 77: skipped.
set -euo pipefail
program=$1 mode=${2:-threads}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
common=(--runs 40 --seed 7 --fail-at 17)

"$program" "${common[@]}" --jobs 1 >"$scratch/reference.csv"
awk -F, 'NR == 1 { if ($0 != "run,c1.c,r1.r,tau,failure") { print "header: " $0; bad = 1 }; next }
         $1 == 17 { if ($4 != "nan" || $5 !~ /gave up in run 17/ || $2 == "nan") { print "run 17: " $0; bad = 1 }; next }
         { if ($1 != NR - 2 || $4 == "nan" || $5 != "") { print "row: " $0; bad = 1 } }
         END { if (NR != 41) { print NR " lines"; bad = 1 }; exit bad }' "$scratch/reference.csv"

compare() {  # a name, then the command
  local name=$1
  shift
  "$@" >"$scratch/$name.csv"
  cmp "$scratch/reference.csv" "$scratch/$name.csv" || { echo "$name differs from --jobs 1"; exit 1; }
}

if [ "$mode" = threads ]; then
  compare jobs8 "$program" "${common[@]}" --jobs 8
  compare all_cores "$program" "${common[@]}"
  exit 0
fi

command -v mpirun >/dev/null || { echo "no mpirun: skipped"; exit 77; }
"$program" --has-mpi || { echo "built without MPI: skipped"; exit 77; }
# OpenMPI keeps what MPI_Init allocates to the end, much of it in plug-ins it
# unloads, so no leak suppression could name them: a sanitizer build checks
# our own code for leaks in the thread runs above and in the unit tests.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
mpi=(mpirun --oversubscribe)
[ "$(id -u)" -eq 0 ] && mpi+=(--allow-run-as-root)
compare ranks1 "${mpi[@]}" -n 1 "$program" "${common[@]}" --jobs 2
compare ranks3 "${mpi[@]}" -n 3 "$program" "${common[@]}" --jobs 1
compare ranks3_jobs4 "${mpi[@]}" -n 3 "$program" "${common[@]}" --jobs 4
