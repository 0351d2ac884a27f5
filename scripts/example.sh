#!/usr/bin/env bash
# Builds everything and runs the bundled examples: the block diagram of the
# moving test mass (front end, band-pass filter, demodulator), which writes
# its CSV and plot, then the front end and the filter hit by hit.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
out=build/release/examples
mkdir -p "$out"
build/release/bin/sfun run examples/moving_mass/model.toml -o "$out/moving_mass.csv" --plot "$out/moving_mass.png"
echo "moving test mass: $out/moving_mass.csv and $out/moving_mass.png (figures in examples/moving_mass/README.md)"
echo
exec bash examples/front_end_chain.sh build/release
