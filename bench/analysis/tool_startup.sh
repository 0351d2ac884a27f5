#!/usr/bin/env bash
# The start-up of the tools, side by side with ngspice: netsim and ngspice on
# the same trivial netlist (a source and a resistor, .op), sfun on a trivial
# model (a constant into a gain), each started over and over by hyperfine.
# Studies of many small decks with --isolate pay this once per run.
# Usage: bench/analysis/tool_startup.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build/release} runs=${2:-200}
command -v hyperfine >/dev/null || { echo "hyperfine is not installed"; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf 'trivial\nV1 a 0 1\nR1 a 0 1k\n.op\n.end\n' >"$scratch/deck.cir"
cat >"$scratch/model.toml" <<'MODEL'
connections = ["u.out -> g.in"]
[model]
stop_time = 1
[blocks.u]
type = "constant"
value = 2.0
[blocks.g]
type = "gain"
gain = 3.0
sample_time = 0.1
[log]
signals = ["g.out"]
MODEL
commands=("$build/bin/netsim run $scratch/deck.cir" "$build/bin/sfun run --quiet $scratch/model.toml")
command -v ngspice >/dev/null && commands+=("ngspice -b $scratch/deck.cir")
hyperfine -N --warmup 10 --runs "$runs" --output=null "${commands[@]}"
