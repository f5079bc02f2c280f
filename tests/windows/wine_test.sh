#!/usr/bin/env bash
# Runs the C test host (windows/host) against the cross-built kv2wav.dll and
# kv2wav16.dll under wine, in a fresh prefix in a temporary folder, headless.
# Then installs the build and runs the example hosts of tests/api/host, built
# with MinGW against the installed headers and import libraries.
#   tests/windows/wine_test.sh [mingw-build-dir]     (default build/mingw)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build/mingw}" && pwd)

for tool in wine wineboot wineserver cmake i686-w64-mingw32-gcc-win32; do
  command -v "$tool" >/dev/null || { echo "wine_test: $tool is missing" >&2; exit 1; }
done
files=("$BUILD/src/api/kv2wav.dll" "$BUILD/legacy/kv2wav16.dll" "$BUILD/windows/kv2wav_wine_host.exe")
for f in "${files[@]}"; do
  [ -f "$f" ] || { echo "wine_test: $f is missing; build $BUILD first" >&2; exit 1; }
done

start=$SECONDS
source "$ROOT/tests/windows/wine_prefix.sh"
fresh_wine_prefix wine_test
echo "== wine test: a fresh prefix in $WINEPREFIX"
# testPreset writes C:\WINDOWS\DESKTOP\DULL.PCM.
mkdir -p "$WINEPREFIX/drive_c/windows/desktop"
echo "prefix ready in $((SECONDS - start)) s"

mkdir "$work/run"
cp "${files[@]}" "$work/run/"
cd "$work/run"
run_start=$SECONDS
set +e
wine kv2wav_wine_host.exe 2>"$work/wine.log" | tr -d '\r'
status=${PIPESTATUS[0]}
set -e
if [ "$status" -ne 0 ]; then
  echo "wine_test: the test host failed (exit code $status)" >&2
  cat "$work/wine.log" >&2
  exit 1
fi
host_time=$((SECONDS - run_start))

echo "== MinGW hosts built against the installed tree"
prefix=$work/install
cmake --install "$BUILD" --prefix "$prefix" --component kv2wav >/dev/null
mkdir "$work/hosts"
cp "$prefix/bin/kv2wav.dll" "$prefix/bin/kv2wav16.dll" "$work/hosts/"
i686-w64-mingw32-gcc-win32 -std=c11 -Wall -Wextra -Wpedantic -Werror "$ROOT/tests/api/host/host.c" \
  -I"$prefix/include" -L"$prefix/lib" -lkv2wav -o "$work/hosts/host_c.exe"
cmake -S "$ROOT/tests/api/host" -B "$work/host-cpp" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw-i686.cmake" \
  -Dkv2wav_DIR="$prefix/lib/cmake/kv2wav" >/dev/null
cmake --build "$work/host-cpp" >/dev/null
cp "$work/host-cpp/host_cpp.exe" "$work/hosts/"
cd "$work/hosts"
for host in host_c host_cpp; do
  if ! wine "$host.exe" . 2>>"$work/wine.log" | tr -d '\r'; then
    echo "wine_test: $host.exe failed" >&2
    cat "$work/wine.log" >&2
    exit 1
  fi
done
echo "wine_test: passed; test host ran $host_time s, $((SECONDS - start)) s in all"
