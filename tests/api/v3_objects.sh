#!/bin/sh
# Checks that the v3 compilations of the kernel sources define no weak function
# under a name that baseline code shares: the linker keeps one copy of a weak
# function for every caller, and one compiled for v3 would fault on an older
# CPU. Outside namespace kv::v3 their weak functions must carry the suffix .v3.
#   v3_objects.sh <nm> <object>...
set -eu
nm=$1
shift
shared=$(for object in "$@"; do
  "$nm" --defined-only "$object" | awk '$2 == "W" && $3 !~ /^_ZN2kv2v3/ && $3 !~ /\.v3$/ { print $3 }'
done)
if [ -n "$shared" ]; then
  echo "weak functions compiled for v3 under shared names:"
  printf '%s\n' "$shared" | c++filt
  exit 1
fi
