#!/bin/sh
# Installs the library component of the build tree into a temporary prefix, then builds and runs a C
# host (pkg-config) and a C++ host (find_package) against it; both find the library through the
# rpath the package hands them.
#   install_test.sh <cmake> <build dir> <host sources> <C compiler> <C++ compiler>
set -eu
cmake=$1
build=$2
hosts=$3
cc=$4
cxx=$5

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
"$cmake" --install "$build" --prefix "$prefix" --component kv2wav >/dev/null

pc=$(find "$prefix" -name kv2wav.pc)
[ -n "$pc" ] || { echo "no kv2wav.pc installed"; exit 1; }
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$pc")
libdir=$(pkg-config --variable=libdir kv2wav)
for f in libkv2wav.so libkv2wav.so.1 libkv2wav16.so.1 kv2wav.h kv2wav.hpp; do
  [ -e "$libdir/$f" ] || [ -e "$(pkg-config --variable=includedir kv2wav)/$f" ] ||
    { echo "missing $f in the installed tree"; exit 1; }
done
readelf -d "$libdir/libkv2wav.so" | grep -q 'SONAME.*libkv2wav.so.1' ||
  { echo "libkv2wav.so has no SONAME libkv2wav.so.1"; exit 1; }

# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Wextra -Wpedantic -Werror "$hosts/host.c" -o "$tmp/host_c" \
  $(pkg-config --cflags --libs kv2wav)
# The hosts carry no rpath of their own and run without a loader path.
env -u LD_LIBRARY_PATH "$tmp/host_c" "$tmp"

# CMake's own rpath is off: the one the host gets must come from the package's target.
"$cmake" -S "$hosts" -B "$tmp/cpp" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_SKIP_RPATH=ON >/dev/null
"$cmake" --build "$tmp/cpp" >/dev/null
env -u LD_LIBRARY_PATH "$tmp/cpp/host_cpp" "$tmp"
