#!/usr/bin/env bash
# Builds everything and runs the bundled examples: the block diagram of the
# moving test mass (front end, band-pass filter, demodulator) and the
# transformer circuit at 100 kHz, each writing its CSV and plot, then the
# front end and the filter hit by hit.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
out=build/release/examples
mkdir -p "$out"
build/release/bin/sfun run examples/moving_mass/model.toml -o "$out/moving_mass.csv" --plot "$out/moving_mass.png"
echo "moving test mass: $out/moving_mass.csv and $out/moving_mass.png (figures in examples/moving_mass/README.md)"
build/release/bin/netsim run examples/transformer/transformer.cir --quiet \
  -o "$out/transformer.csv" --plot "$out/transformer.png" --signals "v(p1)" "v(p2)" "v(p3)"
echo "transformer at 100 kHz: $out/transformer.csv and $out/transformer.png (figures in examples/transformer/README.md)"
echo
exec bash examples/front_end_chain.sh build/release
