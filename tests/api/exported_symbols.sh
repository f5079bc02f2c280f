#!/bin/sh
# Checks that a shared library exports exactly the expected symbols.
#   exported_symbols.sh <library> <symbol>...
set -eu
lib=$1
shift
expected=$(printf '%s\n' "$@" | sort)
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
if [ "$expected" != "$actual" ]; then
  echo "exports of $lib differ from the expected list:"
  tmp=$(mktemp -d)
  printf '%s\n' "$expected" >"$tmp/expected"
  printf '%s\n' "$actual" >"$tmp/actual"
  diff "$tmp/expected" "$tmp/actual" || true
  rm -rf "$tmp"
  exit 1
fi
