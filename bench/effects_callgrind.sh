#!/usr/bin/env bash
# Instructions per unit-frame of the effects units run side by side (processBlocks) under
# callgrind, for groups of 1, 2, 4 and 8 units of the every-effect shape: (Ir of 60 blocks -
# Ir of 10 blocks) / (unit-frames of 50 blocks), so set-up drops out. The baseline x86-64
# path unless KV2WAV_CPU says otherwise.
#   bench/effects_callgrind.sh BUILD_DIR [UNITS...]
set -euo pipefail
export KV2WAV_CPU=${KV2WAV_CPU:-baseline}
dir=${1:?usage: $0 BUILD_DIR [UNITS...]}
shift
groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(1 2 4 8)
tool=$dir/bench/bench_effects_count
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
count() {  # units blocks -> "unit-frames instructions"
  local frames
  frames=$(valgrind --tool=callgrind --callgrind-out-file="$out/cg" "$tool" "$1" "$2" 2>/dev/null |
    cut -d' ' -f1)
  echo "$frames $(awk '/^totals:/ { print $2 }' "$out/cg")"
}
for u in "${groups[@]}"; do
  read -r f1 i1 < <(count "$u" 10)
  read -r f2 i2 < <(count "$u" 60)
  awk -v p="$KV2WAV_CPU" -v u="$u" -v f="$((f2 - f1))" -v i="$((i2 - i1))" \
    'BEGIN { printf "%-8s %2d units %10d unit-frames %12d Ir %8.2f Ir/unit-frame\n", p, u, f, i, i / f }'
done
