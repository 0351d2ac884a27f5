#!/bin/sh
# Fails when a plug-in file exports any symbol but mexFunction, or not it.
status=0
for plugin in "$@"; do
  exported=$(nm -D --defined-only "$plugin" | awk '{print $NF}' | sort | tr '\n' ' ')
  if [ "$exported" != "mexFunction " ]; then
    echo "$plugin exports: $exported"
    status=1
  fi
done
exit $status
