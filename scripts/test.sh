#!/usr/bin/env bash
# Builds the release and the sanitizer configuration and runs the whole
# test suite in both. The release suite runs twice at the same time, from
# two build trees, as two developers or two CI jobs on one machine would:
# a test that writes a fixed name outside a temporary folder of its own
# fails here.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

echo "== release, twice at once =="
cmake --preset release >/dev/null
cmake --build --preset release
cmake --preset release -B build/release-twin >/dev/null
cmake --build build/release-twin
half=$(( (jobs + 1) / 2 ))
ctest --preset release -j "$half" >build/release/ctest.log 2>&1 &
first=$!
ctest --test-dir build/release-twin -j "$half" --output-on-failure --no-tests=error >build/release-twin/ctest.log 2>&1 &
second=$!
status=0
wait "$first" || status=1
wait "$second" || status=1
for tree in release release-twin; do
  echo "-- build/$tree --"
  cat "build/$tree/ctest.log"
done
[ "$status" -eq 0 ] || exit 1

echo "== sanitize =="
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize
ctest --preset sanitize -j "$jobs"
