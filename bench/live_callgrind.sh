#!/usr/bin/env bash
# Instructions per frame of the live render of the golden cases under
# callgrind, at each block size: (Ir of 11 s - Ir of 1 s) / (frames of 10 s),
# so the start drops out. Beside bench/callgrind.sh's offline counts.
#   bench/live_callgrind.sh BUILD_DIR [CASE...]
set -euo pipefail
export KV2WAV_CPU=${KV2WAV_CPU:-baseline}
dir=${1:?usage: $0 BUILD_DIR [CASE...]}
shift
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(plain_note plain_sequence slide_sequence all_effects textures)
tool=$dir/bench/bench_live_count
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
count() {  # case block frames -> "frames instructions"
  local frames
  frames=$(valgrind --tool=callgrind --callgrind-out-file="$out/cg" "$tool" "$1" "$2" "$3" 2>/dev/null)
  echo "$frames $(awk '/^totals:/ { print $2 }' "$out/cg")"
}
for c in "${cases[@]}"; do
  for block in 64 512; do
    read -r f1 i1 < <(count "$c" "$block" 44800)
    read -r f11 i11 < <(count "$c" "$block" 492800)
    awk -v c="$c" -v b="$block" -v f="$((f11 - f1))" -v i="$((i11 - i1))" \
      'BEGIN { printf "%-20s block %4d %10d frames %14d Ir %9.2f Ir/frame\n", c, b, f, i, i / f }'
  done
done
