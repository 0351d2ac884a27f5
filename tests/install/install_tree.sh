#!/bin/sh
# Installs the build into a scratch prefix, moves the prefix elsewhere, and
# checks that the moved tree works on its own: no file names the build or
# source tree, the tools run and find their plug-ins, and a new block builds
# against the installation and runs in the installed sfun.
# Usage: install_tree.sh BUILD_DIR SOURCE_DIR [instrumented]
# A sanitizer build ("instrumented") records its source file names in the
# binaries' instrumentation; there only the run paths and the other files
# are checked for the tree's paths.
set -eu
build=$1
source=$2
instrumented=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset CAPFRONT_PLUGIN_PATH

cmake --install "$build" --prefix "$work/prefix" >/dev/null
named_tree=0
for file in $(find "$work/prefix" -type f); do
  if [ -n "$instrumented" ] && readelf -h "$file" >/dev/null 2>&1; then
    readelf -d "$file" | grep -qF -e "$build" -e "$source" && { echo "$file"; named_tree=1; }
  else
    grep -qF -e "$build" -e "$source" "$file" && { echo "$file"; named_tree=1; }
  fi
done
if [ $named_tree -ne 0 ]; then
  echo "FAIL: the files above name the build or source tree"
  exit 1
fi
sh "$source/tests/install/run_paths.sh" "$work/prefix" >/dev/null || {
  sh "$source/tests/install/run_paths.sh" "$work/prefix"
  exit 1
}
mv "$work/prefix" "$work/moved"
tree=$work/moved
cd "$work"

fail() { echo "FAIL: $*"; exit 1; }

# The filter at its centre frequency, same answer as from the build tree.
line='{"params": [[10000, 10000, 10000, 1e-9, 1e-9, 10000, 10000, 20000, 10000, 0, 5e-11, 5e-11, 1e-9, 1], [0.5]], "inputs": [[0, 1], 2]}'
installed=$(echo "$line" | "$tree/bin/sfun" eval Cattrel) || fail "installed sfun eval"
built=$(echo "$line" | "$build/bin/sfun" eval Cattrel)
[ "$installed" = "$built" ] || fail "installed sfun eval says $installed, the build's $built"
"$tree/bin/sfun" info Arbolin | grep -q "input ports: 7" || fail "installed sfun info"
"$tree/bin/sfun" info Arbolin | grep -qF "($tree/lib/capfront/plugins/Arbolin.mexa64)" || fail "plug-in not from the tree"
# Galdry states v - R i = 0: the coefficient of i is -R.
"$tree/bin/netsim" inspect Galdry R=50 | grep -qF '"constant": [0, 0, 0, -50, 1]' || fail "installed netsim inspect"
# The man pages, one section per command, and the docs beside them.
for tool in sfun netsim; do
  grep -qiF "COMMAND: $tool run" "$tree/share/man/man1/$tool.1" || fail "no man page $tool(1) with its run command"
done
[ -f "$tree/share/doc/capfront/components/Dorvik.md" ] || fail "docs/ not installed under share/doc/capfront"

cmake -S "$source/tests/install/tiny_block" -B "$work/tiny" -G Ninja -DCMAKE_PREFIX_PATH="$tree" >/dev/null ||
  fail "configuring a block against the installation"
cmake --build "$work/tiny" >/dev/null || fail "building a block against the installation"
answer=$(echo '{"params": [[2.5]], "inputs": [4]}' | "$tree/bin/sfun" eval --plugin-path "$work/tiny/plugins" Tiny)
[ "$answer" = '{"outputs": [10], "messages": []}' ] || fail "Tiny answered $answer"
# And in a diagram, with its declaration file, printing through ssPrintf.
"$tree/bin/sfun" run --quiet --plugin-path "$work/tiny/plugins" "$source/tests/install/tiny_block/tiny_model.toml" \
  >"$work/tiny.csv" 2>"$work/tiny.err" || fail "sfun run with Tiny: $(cat "$work/tiny.err")"
[ "$(tr '\n' ' ' <"$work/tiny.csv")" = "time,tiny.y 0,-0 1,-0 2,-2 3,-2 4,-2 " ] || fail "Tiny in a diagram: $(cat "$work/tiny.csv")"
grep -qF "'tiny' (Tiny): \"Tiny: the gain -2 inverts\" 5 times, t = 0 to 4" "$work/tiny.err" ||
  fail "Tiny's ssPrintf: $(cat "$work/tiny.err")"
echo "installed tree works"
