#!/usr/bin/env bash
# Builds everything and runs the bundled example: the bridge front end
# followed by the band-pass filter at the operating point of examples/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
exec bash examples/front_end_chain.sh build/release
