#!/usr/bin/env bash
# Instructions per frame of steady-state renders under callgrind:
# (Ir of R renders - Ir of 1 render) / (frames of R - 1 renders), so one-time
# set-up (tables, first-touch of the lines) drops out. A CASE is one of the
# golden cases or a preset file (a path with a /), rendered at its own key and
# tempo. R is KV2WAV_RENDERS, 11 unless told.
# The counts are of the baseline x86-64 path unless KV2WAV_CPU says otherwise.
#   bench/callgrind.sh BUILD_DIR [CASE...]
set -euo pipefail
export KV2WAV_CPU=${KV2WAV_CPU:-baseline}
renders=${KV2WAV_RENDERS:-11}
dir=${1:?usage: $0 BUILD_DIR [CASE...]}
shift
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(plain_note plain_sequence slide_sequence all_effects textures)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
count() {  # case renders -> "frames instructions"
  local frames tool=$dir/bench/bench_render_count
  case $1 in */*) tool=$dir/bench/bench_render_file ;; esac
  frames=$(valgrind --tool=callgrind --callgrind-out-file="$out/cg" "$tool" "$1" "$2" 2>/dev/null)
  echo "$frames $(awk '/^totals:/ { print $2 }' "$out/cg")"
}
for c in "${cases[@]}"; do
  read -r f1 i1 < <(count "$c" 1)
  read -r fr ir < <(count "$c" "$renders")
  awk -v c="$c" -v f="$((fr - f1))" -v i="$((ir - i1))" \
    'BEGIN { printf "%-28s %10d frames %14.0f Ir %9.2f Ir/frame\n", c, f, i, i / f }'
done
