#!/usr/bin/env bash
# Steady-state instructions per frame (bench/callgrind.sh) of COUNT random
# presets of a profile of bench/preset_ranges.json, drawn by bench_presets
# with SEED, on JOBS processes: one line per preset, costliest first, then
# the maximum, the 99th and 50th percentiles. KV2WAV_KEEP=DIR keeps the files.
#   bench/callgrind_random.sh BUILD_DIR [COUNT [PROFILE [SEED [JOBS]]]]
set -euo pipefail
dir=${1:?usage: $0 BUILD_DIR [COUNT [PROFILE [SEED [JOBS]]]]}
count=${2:-200}
profile=${3:-full}
seed=${4:-1}
jobs=${5:-4}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
presets=${KV2WAV_KEEP:-$work/presets}
"$dir/bench/bench_presets" "$presets" "$count" "$seed" "$profile"
find "$presets" -name 'random_*.syn' | sort |
  xargs -P "$jobs" -n 1 "$here/callgrind.sh" "$dir" >"$work/counts"
sort -k6,6nr "$work/counts" | awk '{ printf "%s %s\n", $6, $1 }'
sort -k6,6n "$work/counts" | awk '{ v[NR] = $6 }
  END { i = int(0.99 * NR + 0.999); if (i < 1) i = 1; m = int(0.5 * NR + 0.999)
        printf "presets %d  max %.2f  p99 %.2f  p50 %.2f Ir/frame\n", NR, v[NR], v[i], v[m] }'
