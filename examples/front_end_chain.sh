#!/usr/bin/env bash
# The bridge front end followed by the band-pass filter, through sfun eval:
# every Arbolin output line becomes a Cattrel input line.
# Usage: front_end_chain.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build/release}
sfun="$build/bin/sfun"
plugins="$build/plugins"
[ -x "$sfun" ] || { echo "front_end_chain: no $sfun; build first (bash scripts/example.sh)" >&2; exit 1; }

front=$("$sfun" eval --plugin-path "$plugins" Arbolin < "$here/front_end_chain/arbolin.jsonl")
filter_params=$(tr -d '\n' < "$here/front_end_chain/cattrel_params.json")
filter=$(printf '%s\n' "$front" |
  sed -E 's/^\{"outputs": (.*), "messages": .*$/{"inputs": \1}/' |
  sed -E "1s/^\\{/{\"params\": $filter_params, /" |
  "$sfun" eval --plugin-path "$plugins" Cattrel)

# One row per hit: the front end's C1, trim codes and mode, then both stages.
numbers() { sed -E 's/^\{"outputs": \[\[([^,]*), ([^]]*)\], ([^]]*)\].*$/\1 \2 \3/'; }
printf '%-8s %-5s %-4s | %-46s %-12s | %-46s %-12s\n' "C1 [pF]" "trim" "mode" \
  "front-end phasor" "amplitude" "filter phasor" "amplitude"
paste -d ' ' \
  <(sed -E 's/.*"inputs": \[[^,]*, ([^,]*), [^,]*, ([^,]*), ([^,]*), ([^,]*),.*/\1 \2 \3 \4/' "$here/front_end_chain/arbolin.jsonl") \
  <(printf '%s\n' "$front" | numbers) <(printf '%s\n' "$filter" | numbers) |
  awk '{ printf "%-8.3f %-5s %-4s | %22.15g %+22.15gj %-12.10g | %22.15g %+22.15gj %-12.10g\n",
         $1 * 1e12, $3 "/" $4, $2, $5, $6, $7, $8, $9, $10 }'
