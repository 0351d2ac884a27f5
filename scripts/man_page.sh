#!/bin/sh
# A tool's man page, made by help2man from the same text as its --help: the
# tool's own help, then a section per command from `TOOL COMMAND --help`.
#   sh scripts/man_page.sh TOOL_PROGRAM OUTPUT.1 "one-line description"
set -eu
tool=$1
out=$2
what=$3
name=$(basename "$tool")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The commands, as the help's "Subcommands:" section lists them.
commands=$("$tool" --help | awk '/^Subcommands:/ { on = 1; next } on && /^[^ ]/ { on = 0 } on && /^  [a-z]/ { print $1 }')
{
  for command in $commands; do
    echo "[COMMAND: $name $command]"
    # Verbatim in roff: no fill, and backslashes and leading dots escaped.
    echo ".nf"
    "$tool" "$command" --help | sed -e 's/\\/\\e/g' -e "s/^\\./\\\\\\&./" -e "s/^'/\\\\\\&'/"
    echo ".fi"
  done
  echo "[SEE ALSO]"
  if [ "$name" = sfun ]; then echo "netsim(1)"; else echo "sfun(1)"; fi
  echo ".PP"
  echo "The reference, guides and component sheets: share/doc/capfront (docs/ in the source tree)."
} > "$work/include"
help2man --no-info --no-discard-stderr --name="$what" --include="$work/include" --output="$out" "$tool"
