#!/usr/bin/env bash
# The portable sine on 64-bit ARM: builds tests/windows/sine natively and with the aarch64 cross
# compiler, runs the ARM program under qemu-user and requires identical hashes of every value
# set. A contracted multiply-add in kv::sine changes them, while it seldom moves a 16-bit sample
# of the golden renders. Also reports how far the two C libraries' own sin disagree.
#   tests/aarch64/sine_check.sh [build-dir]     (default build/sine-check-aarch64)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
OUT=${1:-$ROOT/build/sine-check-aarch64}
SYSROOT=/usr/aarch64-linux-gnu
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)

for tool in cmake ninja aarch64-linux-gnu-g++ qemu-aarch64; do
  command -v "$tool" >/dev/null || { echo "sine_check: $tool is missing" >&2; exit 1; }
done

echo "== sine check: building natively and for aarch64 into $OUT"
cmake -S "$ROOT/tests/windows/sine" -B "$OUT/native" -G Ninja -DKV2WAV_WERROR=ON >/dev/null
cmake --build "$OUT/native" >/dev/null
cmake -S "$ROOT/tests/windows/sine" -B "$OUT/aarch64" -G Ninja -DKV2WAV_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-aarch64.cmake" >/dev/null
cmake --build "$OUT/aarch64" >/dev/null

"$OUT/native/sine_check" >"$OUT/native.txt"
qemu-aarch64 -L "$SYSROOT" "$OUT/aarch64/sine_check" >"$OUT/aarch64.txt"

echo "== kv::sine / kv::cosine, Linux x86-64 against Linux aarch64 (qemu-user)"
status=0
while read -r _ name count hash; do
  other=$(awk -v n="$name" '$1 == "hash" && $2 == n {print $4}' "$OUT/aarch64.txt")
  if [ "$other" = "$hash" ]; then
    printf '  %-20s %8s values  identical  %s\n' "$name" "$count" "$hash"
  else
    printf '  %-20s %8s values  DIFFERENT  x86-64 %s aarch64 %s\n' "$name" "$count" "$hash" \
      "${other:-missing}"
    status=1
  fi
done < <(grep '^hash ' "$OUT/native.txt")

echo "== the C libraries' own sin on the same arguments: glibc x86-64 against glibc aarch64"
paste -d' ' <(grep '^libc ' "$OUT/native.txt") <(grep '^libc ' "$OUT/aarch64.txt") |
  awk '{ n[$2]++; if ($4 != $9) d[$2]++; if ($5 != $10) t[$2]++ }
       END { for (s in n) printf "  %-10s %6d arguments: %4d doubles differ, %d of the truncated 32767 sin differ\n", s, n[s], d[s], t[s] }' |
  sort

if [ "$status" -ne 0 ]; then
  echo "sine_check: FAILED, kv::sine differs between x86-64 and aarch64" >&2
  exit 1
fi
echo "sine_check: kv::sine and kv::cosine are identical on x86-64 and aarch64"
