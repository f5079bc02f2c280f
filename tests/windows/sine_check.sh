#!/usr/bin/env bash
# Cross-platform check of kv::sine and kv::cosine: builds tests/windows/sine
# natively and for 32-bit Windows (mingw-w64), runs the Windows program under
# wine in a fresh prefix, and requires identical hashes of every value set.
# Also reports how far the two C libraries' own sin disagree on the same
# arguments, which is why the project carries its own.
#   tests/windows/sine_check.sh [build-dir]     (default build/sine-check)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
OUT=${1:-$ROOT/build/sine-check}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)

for tool in cmake ninja i686-w64-mingw32-g++-win32 wine wineserver; do
  command -v "$tool" >/dev/null || { echo "sine_check: $tool is missing" >&2; exit 1; }
done

echo "== sine check: building natively and with mingw-w64 (i686) into $OUT"
cmake -S "$ROOT/tests/windows/sine" -B "$OUT/native" -G Ninja -DKV2WAV_WERROR=ON >/dev/null
cmake --build "$OUT/native" >/dev/null
cmake -S "$ROOT/tests/windows/sine" -B "$OUT/mingw" -G Ninja -DKV2WAV_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw-i686.cmake" >/dev/null
cmake --build "$OUT/mingw" >/dev/null

# x87 extended precision or contracted multiply-adds would change the doubles.
sine_cmd=$(grep -o '"command": "[^"]*base/sine\.cpp[^"]*"' "$OUT/mingw/compile_commands.json")
for flag in -msse2 -mfpmath=sse -ffp-contract=off; do
  if ! grep -q -- " $flag " <<<"$sine_cmd"; then
    echo "sine_check: the Windows build of sine.cpp lacks $flag" >&2
    exit 1
  fi
done
echo "Windows build of sine.cpp uses -msse2 -mfpmath=sse -ffp-contract=off"

# Only system DLLs, so the program runs in an empty prefix.
dlls=$(i686-w64-mingw32-objdump -p "$OUT/mingw/sine_check.exe" | awk '/DLL Name:/ {print $3}' | sort -u | tr '\n' ' ')
echo "sine_check.exe imports: $dlls"
for dll in $dlls; do
  case "${dll,,}" in
    kernel32.dll | msvcrt.dll) ;;
    *) echo "sine_check: unexpected DLL import $dll" >&2; exit 1 ;;
  esac
done

"$OUT/native/sine_check" >"$OUT/linux.txt"

prefix=$(mktemp -d "${TMPDIR:-/tmp}/kv2wav-wine.XXXXXX")
cleanup() {
  WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT
if ! WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
  wine "$OUT/mingw/sine_check.exe" >"$OUT/windows.raw" 2>"$OUT/wine.log"; then
  echo "sine_check: the program failed under wine:" >&2
  cat "$OUT/wine.log" >&2
  exit 1
fi
tr -d '\r' <"$OUT/windows.raw" >"$OUT/windows.txt"

echo "== kv::sine / kv::cosine, Linux x86-64 against Windows i686 (wine)"
status=0
while read -r _ name count hash; do
  other=$(awk -v n="$name" '$1 == "hash" && $2 == n {print $4}' "$OUT/windows.txt")
  if [ "$other" = "$hash" ]; then
    printf '  %-20s %8s values  identical  %s\n' "$name" "$count" "$hash"
  else
    printf '  %-20s %8s values  DIFFERENT  linux %s windows %s\n' "$name" "$count" "$hash" "${other:-missing}"
    status=1
  fi
done < <(grep '^hash ' "$OUT/linux.txt")

echo "== the C libraries' own sin on the same arguments: glibc against mingw-w64 (x87 fsin, rounded)"
paste -d' ' <(grep '^libc ' "$OUT/linux.txt") <(grep '^libc ' "$OUT/windows.txt") |
  awk '{ n[$2]++; if ($4 != $9) d[$2]++; if ($5 != $10) t[$2]++ }
       END { for (s in n) printf "  %-10s %6d arguments: %4d doubles differ, %d of the truncated 32767 sin differ\n", s, n[s], d[s], t[s] }' |
  sort

if [ "$status" -ne 0 ]; then
  echo "sine_check: FAILED, kv::sine differs between the platforms" >&2
  exit 1
fi
echo "sine_check: kv::sine and kv::cosine are identical on both platforms"
