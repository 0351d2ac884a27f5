#!/usr/bin/env bash
# ThreadSanitizer over what runs on several threads of one process: the run
# farm, and netsim's Monte Carlo, whose workers each build and run their own
# component instances. Its own build folder (build/tsan); exit status of ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "${JOBS:-8}" --target netsim Dorvik Elsmoor Fennick Galdry circuit_tests analysis_tests farm_table
ctest --preset tsan -j "${JOBS:-8}" -R 'netsim_same_table_threads|NetsimRunMany|MeasureCards|RunFarm|farm_same_table_threads'
