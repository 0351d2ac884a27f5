#!/bin/sh
# Installs the build into a scratch prefix, moves the prefix elsewhere, and
# imports the package from the moved tree with the interpreter it is built
# for: it finds its libraries, plug-ins and tools from its own folder.
# Usage: installed_package.sh BUILD_DIR PYTHON PACKAGE_DIR (under the prefix)
set -eu
build=$1
python=$2
package_dir=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset CAPFRONT_PLUGIN_PATH
cmake --install "$build" --prefix "$work/prefix" >/dev/null
mv "$work/prefix" "$work/moved"
cd "$work"
PYTHONPATH="$work/moved/$package_dir" "$python" - "$work/moved" <<'PY'
import os, sys
import numpy as np
import capfront
tree = sys.argv[1]
assert capfront.__file__.startswith(tree), capfront.__file__
f = capfront.Block("Cattrel", [[10000, 10000, 10000, 1e-9, 1e-9, 10000, 10000, 20000, 10000, 0, 5e-11, 5e-11, 1e-9, 1],
                              [0.5]])
y = f.eval(filter_input=1j, filter_input_amplitude=2.0)
# The filter at its centre frequency, as sfun eval answers it from the build.
assert y["filter_output"][()] == complex(-0.4486610011897623, 0.15827355415868036), y
assert y["filter_output_amplitude"][()] == -0.9515192314075855, y
assert capfront._isolated.tool("sfun") == os.path.join(tree, "bin", "sfun")
deck = os.path.join(os.getcwd(), "r.cir")
open(deck, "w").write("Galdry as a resistor\nV1 a 0 DC 2\nN1 a 0 Galdry R=50\n.tran 1m 2m\n.print tran i(v1)\n.end\n")
w = capfront.Circuit(deck).run()
assert np.allclose(w.tran["i(v1)"], -2 / 50, rtol=1e-12), w.tran
isolated = capfront.Circuit(deck).run(isolate=True)
assert np.array_equal(isolated.tran["i(v1)"], w.tran["i(v1)"])
print("installed package works")
PY
