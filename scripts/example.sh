#!/usr/bin/env bash
# Builds everything and runs the bundled examples: the block diagram of the
# moving test mass (front end, band-pass filter, demodulator) and the
# transformer circuit at 100 kHz, each writing its CSV, plot and report, the
# other examples' pictures, then the front end and the filter hit by hit.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
out=build/release/examples
mkdir -p "$out"
build/release/bin/sfun run examples/moving_mass/model.toml -o "$out/moving_mass.csv" --plot "$out/moving_mass.png" \
  --report "$out/moving_mass.html"
echo "moving test mass: $out/moving_mass.csv, $out/moving_mass.png and $out/moving_mass.html" \
  "(figures in examples/moving_mass/README.md)"
build/release/bin/netsim run examples/transformer/transformer.cir --quiet \
  -o "$out/transformer.csv" --plot "$out/transformer.png" --report "$out/transformer.html"
echo "transformer at 100 kHz: $out/transformer.csv, $out/transformer.png and $out/transformer.html" \
  "(figures in examples/transformer/README.md)"
# The other examples' pictures, as their READMEs draw them.
build/release/bin/netsim run examples/switch/switch.cir --quiet -o "$out/switch.csv" --plot "$out/switch.png"
build/release/bin/netsim run examples/capacitive_bridge/capacitive_bridge.cir --quiet -o "$out/bridge.csv" \
  --plot "$out/bridge.png" --signals 'v(out),v(sum)'
build/release/bin/netsim run examples/coupled_inductors/coupled_inductors.cir --quiet -o "$out/coupled.csv" \
  --plot "$out/coupled.png"
build/release/bin/sfun run examples/transfer_curve/model.toml --quiet -o "$out/transfer_curve.csv" \
  --plot "$out/transfer_curve.png" --x difference.out
echo "pictures of the other examples: $out/switch.png, bridge.png, coupled.png, transfer_curve.png"
echo
exec bash examples/front_end_chain.sh build/release
