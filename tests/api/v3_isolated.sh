#!/bin/sh
# Checks that a library's x86-64-v3 code (VEX, BMI, LZCNT, MOVBE, POPCNT
# instructions) lies only in the v3 compilation of the kernel sources
# (namespace kv::v3) and in functions local to an object (an anonymous
# namespace, a compiler's clone), and that there is some: an inline function
# compiled for v3 and kept for baseline callers would fault on an older CPU,
# while a local one is called from its own object alone.
#   v3_isolated.sh <objdump> <library>
set -eu
found=$("$1" -d --no-show-raw-insn "$2" | awk '
  /^[0-9a-f]+ <.*>:$/ { fn = $2; next }
  NF >= 2 && $2 ~ /^(v[a-z0-9]+|shlx|sarx|shrx|rorx|mulx|pdep|pext|bzhi|andn|blsi|blsr|blsmsk|tzcnt|lzcnt|movbe|popcnt)$/ { n[fn]++ }
  END { for (f in n) print f }')
if [ -z "$found" ]; then
  echo "$2 has no x86-64-v3 code"
  exit 1
fi
outside=$(printf '%s\n' "$found" | c++filt |
  grep -v -e '^<\([^ (]* \)\?kv::v3::' -e '(anonymous namespace)' -e '\[clone \.[a-z]' || true)
if [ -n "$outside" ]; then
  echo "x86-64-v3 instructions outside kv::v3 in $2:"
  printf '%s\n' "$outside"
  exit 1
fi
