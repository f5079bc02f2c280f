#!/usr/bin/env bash
# A batch whose last preset is the longest: KV2WAV_SHORT copies of the example
# presets, then fm_bell with 40 more passes (about 110 s of audio), rendered by
# `kv2wav render -j T --format raw` into a folder on tmpfs. Prints the best
# wall time of KV2WAV_RUNS runs beside the least any order of the renders
# could take: the long render alone, or every render's time shared by the T
# cores, whichever is more. Rendered in the order given, the long preset
# would start when the others are nearly done and render while the other
# cores idle; longest first, it starts at once.
#   bench/batch_order.sh [BUILD_DIR [OTHER_KV2WAV...]]
#     (default build/release; KV2WAV_THREADS 6, KV2WAV_SHORT 60, KV2WAV_RUNS 5)
# Each OTHER_KV2WAV (a tool built from another commit, say) renders the same
# batch, for comparison.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build/release}" && pwd)
shift || true
T=${KV2WAV_THREADS:-6}
SHORT=${KV2WAV_SHORT:-60}
RUNS=${KV2WAV_RUNS:-5}
TOOL=$BUILD/cli/kv2wav
for f in "$TOOL" "$BUILD/examples/fm_bell.syn"; do
  [ -e "$f" ] || { echo "batch_order: $f is missing; build $BUILD first" >&2; exit 1; }
done
work=$(mktemp -d "${KV2WAV_TMP:-/dev/shm}/kv2wav-order.XXXXXX")
trap 'rm -rf "$work"' EXIT

presets=()
for i in $(seq -w 1 "$SHORT"); do
  examples=("$BUILD"/examples/*.syn)
  example=${examples[$((10#$i % ${#examples[@]}))]}
  cp "$example" "$work/short_$i.syn"
  presets+=("$work/short_$i.syn")
done
"$TOOL" preset set "$BUILD/examples/fm_bell.syn" repeatCount=40 -o "$work/long.syn"
presets+=("$work/long.syn")

now_ns() { date +%s%N; }
# Best wall time in ms of RUNS runs of a batch.
best_ms() {
  local best=0 t0 t
  for _ in $(seq "$RUNS"); do
    rm -rf "$work/out"
    t0=$(now_ns)
    "$@" -o "$work/out/" --format raw --quiet
    t=$(($(now_ns) - t0))
    if [ "$best" -eq 0 ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo $((best / 1000000))
}

long=$(best_ms "$TOOL" render "$work/long.syn" -j 1)
serial=$(best_ms "$TOOL" render "${presets[@]}" -j 1)
bound=$((serial / T > long ? serial / T : long))
echo "batch: $SHORT short presets, then one long; -j $T, best of $RUNS"
echo "the long one alone: $long ms; all on one core: $serial ms; least possible: $bound ms"
printf '%-50s %8s %10s\n' tool "wall ms" "of least"
for tool in "$TOOL" "$@"; do
  wall=$(best_ms "$tool" render "${presets[@]}" -j "$T")
  awk -v t="$tool" -v w="$wall" -v b="$bound" 'BEGIN { printf "%-50s %8d %10.2f\n", t, w, w / b }'
done
