#!/usr/bin/env bash
# Instructions per frame of steady-state renders of the golden cases under
# callgrind: (Ir of 11 renders - Ir of 1 render) / (frames of 10 renders), so
# one-time set-up (tables, first-touch of the lines) drops out.
# The counts are of the baseline x86-64 path unless KV2WAV_CPU says otherwise.
#   bench/callgrind.sh BUILD_DIR [CASE...]
set -euo pipefail
export KV2WAV_CPU=${KV2WAV_CPU:-baseline}
dir=${1:?usage: $0 BUILD_DIR [CASE...]}
shift
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(plain_note plain_sequence slide_sequence all_effects textures)
tool=$dir/bench/bench_render_count
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
count() {  # case renders -> "frames instructions"
  local frames
  frames=$(valgrind --tool=callgrind --callgrind-out-file="$out/cg" "$tool" "$1" "$2" 2>/dev/null)
  echo "$frames $(awk '/^totals:/ { print $2 }' "$out/cg")"
}
for c in "${cases[@]}"; do
  read -r f1 i1 < <(count "$c" 1)
  read -r f11 i11 < <(count "$c" 11)
  awk -v c="$c" -v f="$((f11 - f1))" -v i="$((i11 - i1))" \
    'BEGIN { printf "%-28s %10d frames %14d Ir %9.2f Ir/frame\n", c, f, i, i / f }'
done
