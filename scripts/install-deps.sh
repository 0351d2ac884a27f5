#!/usr/bin/env bash
# Installs the Debian packages the build and its tests need, if any is missing;
# with the argument "fuzz", also those of the fuzz targets.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libcli11-dev nlohmann-json3-dev libfmt-dev libtomlplusplus-dev libmatio-dev gnuplot-nox
          libelf-dev libmuparser-dev libeigen3-dev libopenmpi-dev openmpi-bin libsundials-dev
          libsuitesparse-dev
          libjs-dygraphs)
# The Python package (pybind11, for Debian's interpreter) and its tests and examples.
packages+=(pybind11-dev python3-dev python3-numpy python3-pytest python3-matplotlib)
# The tests open the HTML reports in a headless browser, draw diagrams with
# Graphviz and compare with ngspice; the benchmarks time with hyperfine.
packages+=(chromium graphviz ngspice hyperfine)
# The man pages are made from the tools' --help at build time.
packages+=(help2man)
if [ "${1:-}" = fuzz ]; then
  packages+=(clang libclang-rt-14-dev)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update
$sudo apt-get install -y "${missing[@]}"
