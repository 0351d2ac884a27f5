#!/bin/sh
# Every ELF file under the folders given (tools, libraries, plug-ins, test
# programs) has only absolute or $ORIGIN-relative entries in its run path.
# An empty entry ("a::b", a trailing ':') or a relative one is read by the
# loader against the current folder: a library planted where a user runs a
# tool would be loaded, and its constructors run.
# Usage: run_paths.sh FOLDER...
set -eu
checked=0
bad=0
for folder in "$@"; do
  for file in $(find "$folder" -type f \( -perm -u+x -o -name '*.so*' -o -name '*.mexa64' \) -not -path '*/CMakeFiles/*'); do
    readelf -h "$file" >/dev/null 2>&1 || continue
    checked=$((checked + 1))
    paths=$(readelf -d "$file" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p')
    [ -n "$paths" ] || continue
    # Split at ':' keeping empty fields: a leading, trailing or doubled ':' is one.
    rest="$paths:"
    while [ -n "$rest" ]; do
      entry=${rest%%:*}
      rest=${rest#*:}
      case $entry in
        /* | '$ORIGIN' | '$ORIGIN'/*) ;;
        *) echo "$file: run path entry '$entry' in [$paths]"; bad=1 ;;
      esac
    done
  done
done
[ $checked -gt 0 ] || { echo "FAIL: no ELF file under $*"; exit 1; }
[ $bad -eq 0 ] || { echo "FAIL: the run paths above are empty or relative"; exit 1; }
echo "$checked ELF files: every run path entry is absolute or \$ORIGIN-relative"
