#!/usr/bin/env bash
# netsim run --mc: the table is the same, byte for byte, for one thread and
# eight and (with "mpi") for one MPI rank and three; the sweep point whose
# switch control overflows fails its three runs, which keep their drawn
# values and messages, and every other run is measured; with --isolate (each
# run in a child process) the table is the same again. Exit 77: skipped.
set -euo pipefail
netsim=$1 mode=${2:-threads}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cat >"$scratch/deck.cir" <<'DECK'
a switch whose control overflows at the middle point of the sweep
.param vc=1
V1 a 0 1
R1 a b 1k
R2 b 0 1k
Vc c 0 {vc}
N1 b 0 c 0 Fennick R_closed=1 G_open=1u Threshold=1e308
.tol r1 gauss(1%, 1)
.tol r2 tol=2% lot=film
.tran 1u 20u
.meas tran vb FIND v(b) AT=10u
.step param vc list 1 -1e308 2
.end
DECK

extra=()  # more options of the runs compared
table() {  # the file, the threads, then the launcher (mpirun ...), if any
  local out=$1 jobs=$2 status=0
  shift 2
  "$@" "$netsim" run --quiet "$scratch/deck.cir" --mc 3 --seed 9 --jobs "$jobs" --table "$out" ${extra[@]+"${extra[@]}"} \
    >/dev/null 2>"$out.err" ||
    status=$?
  [ "$status" -eq 3 ] || { echo "exit status $status, not 3"; cat "$out.err"; exit 1; }
}

table "$scratch/reference.csv" 1
awk -F, 'NR == 1 { if ($0 != "run,vc,r1,r2,vb,failure") { print "header: " $0; bad = 1 }; next }
         { if ($1 != NR - 2 || $3 == "nan" || $4 == "nan") { print "row: " $0; bad = 1 } }
         $1 >= 3 && $1 <= 5 { if ($5 != "nan" || $6 !~ /switching function is inf/) { print "failed run: " $0; bad = 1 }; next }
         { if ($5 == "nan" || $6 != "") { print "run: " $0; bad = 1 } }
         END { if (NR != 10) { print NR " lines"; bad = 1 }; exit bad }' "$scratch/reference.csv"

compare() {  # a name, the threads, then the launcher
  local name=$1
  shift
  table "$scratch/$name.csv" "$@"
  cmp "$scratch/reference.csv" "$scratch/$name.csv" || { echo "$name differs from --jobs 1"; exit 1; }
}

if [ "$mode" = threads ]; then
  compare jobs8 8
  extra=(--isolate)
  compare isolated1 1
  compare isolated8 8
  exit 0
fi

command -v mpirun >/dev/null || { echo "no mpirun: skipped"; exit 77; }
# OpenMPI keeps what MPI_Init allocates to the end (see the farm's own test).
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
mpi=(mpirun --oversubscribe)
[ "$(id -u)" -eq 0 ] && mpi+=(--allow-run-as-root)
compare ranks1 2 "${mpi[@]}" -n 1
compare ranks3 1 "${mpi[@]}" -n 3
extra=(--isolate)
compare isolated_ranks3 2 "${mpi[@]}" -n 3
