#!/usr/bin/env bash
# Builds the fuzz targets of the readers (clang, libFuzzer, ASan+UBSan) and
# runs each for a bounded time on its seed corpus and what earlier runs
# added to it. Any crash, leak, hang or failed property fails the script;
# the input that did it is left in build/fuzz/findings/TARGET/, to be fixed
# and then kept in fuzz/regressions/TARGET/ for the test suite to replay.
#
# usage: scripts/fuzz.sh [--seconds N] [TARGET...]   (default: 60 s each, all targets)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    -h|--help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "fuzz.sh: unknown option '$1' (see --help)" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [ ${#targets[@]} -eq 0 ]; then
  for folder in fuzz/corpus/*/; do targets+=("$(basename "$folder")"); done
fi

bash scripts/install-deps.sh fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

failed=()
for t in "${targets[@]}"; do
  program="build/fuzz/fuzz/fuzz_$t"
  [ -x "$program" ] || { echo "fuzz.sh: no fuzz target '$t' (the targets are the folders of fuzz/corpus)" >&2; exit 2; }
  corpus="build/fuzz/corpus/$t"
  findings="build/fuzz/findings/$t"
  mkdir -p "$corpus" "$findings"
  cp -n "fuzz/corpus/$t"/* "$corpus"/
  dict=()
  [ -f "fuzz/$t.dict" ] && dict=(-dict="fuzz/$t.dict")
  # The target that runs and writes also starts from the examples and the
  # corpora of the netlist and model readers (as the suite replays them),
  # with the keywords of both.
  if [ "$t" = run_and_write ]; then
    for seed in examples/*/*.cir examples/*/model.toml fuzz/corpus/netlist/* fuzz/corpus/model_file/*; do
      cp -n "$seed" "$corpus/$(basename "$(dirname "$seed")")_$(basename "$seed")"
    done
    cat fuzz/netlist.dict fuzz/model_file.dict > "build/fuzz/$t.dict"
    dict=(-dict="build/fuzz/$t.dict")
  fi
  echo "== $t: ${seconds} s"
  if "$program" "${dict[@]}" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
       -artifact_prefix="$findings/" "$corpus" > "build/fuzz/$t.log" 2>&1; then
    grep -E '^#[0-9]+.*(DONE|pulse)' "build/fuzz/$t.log" | tail -1 || true
  else
    tail -40 "build/fuzz/$t.log"
    echo "== $t FAILED: the input is in $findings/ (log: build/fuzz/$t.log)"
    failed+=("$t")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz findings in: ${failed[*]}"
  exit 1
fi
echo "no finding in ${#targets[@]} targets"
