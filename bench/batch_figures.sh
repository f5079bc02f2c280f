#!/usr/bin/env bash
# The batch figures: the profiles held to one shape, the mixed batch on threads, and the tool's
# batch beside the batch benchmark.
#   1. KV2WAV_BATCH presets of fullShape and of plainShape on one thread, by bench_batch's own
#      loop and by one kvGenPresetBatch call; then again with glibc told to keep freed memory
#      (the tool's setting: a host that creates a renderer and a buffer per render otherwise
#      faults their pages in again for each render, which costs short presets much).
#   2. KV2WAV_BATCH mixed presets on each T of KV2WAV_THREADS, both ways: times real time per
#      core and the speed-up over one thread.
#   3. The same mixed presets as files (bench_presets, seed 1) rendered by
#      `kv2wav render -j T --format raw` from and into tmpfs, best wall time of KV2WAV_RUNS runs,
#      beside bench_batch's loop on T threads (presets from memory, nothing written).
#   bench/batch_figures.sh [BUILD_DIR]   (default build/release; KV2WAV_BATCH 1000,
#                                         KV2WAV_THREADS "1 2 4 8 15", KV2WAV_RUNS 3)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build/release}" && pwd)
BATCH=${KV2WAV_BATCH:-1000}
THREADS=${KV2WAV_THREADS:-1 2 4 8 15}
RUNS=${KV2WAV_RUNS:-3}
RATE=44100
CORES=$(nproc)

for f in bench/bench_batch bench/bench_presets cli/kv2wav; do
  [ -x "$BUILD/$f" ] || { echo "batch_figures: $BUILD/$f is missing; build it first" >&2; exit 1; }
done
work=$(mktemp -d "${KV2WAV_TMP:-/dev/shm}/kv2wav-batch.XXXXXX")
trap 'rm -rf "$work"' EXIT
now_ns() { date +%s%N; }

echo "machine: $CORES cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')," \
  "load $(cut -d' ' -f1-3 /proc/loadavg)"
kept=glibc.malloc.trim_threshold=67108864:glibc.malloc.mmap_threshold=33554432
for profile in fullShape plainShape; do
  echo
  "$BUILD/bench/bench_batch" --profile "$profile" --both "$BATCH" 1
  echo "(freed memory kept: GLIBC_TUNABLES=$kept)"
  GLIBC_TUNABLES=$kept "$BUILD/bench/bench_batch" --profile "$profile" --both "$BATCH" 1 | tail -2
done
echo
# shellcheck disable=SC2086
"$BUILD/bench/bench_batch" --profile mixed --both "$BATCH" $THREADS

mkdir -p "$work/presets"
"$BUILD/bench/bench_presets" "$work/presets" "$BATCH" 1 mixed
echo
echo "the tool: $BATCH mixed presets, kv2wav render -j T --format raw on tmpfs, best of $RUNS"
printf '%-8s %12s %10s %14s %14s %14s\n' threads "audio s" "wall s" "x realtime" "per core" \
  "bench / tool"
for t in $THREADS; do
  best=0
  for _ in $(seq "$RUNS"); do
    rm -rf "$work/out"
    t0=$(now_ns)
    "$BUILD/cli/kv2wav" render "$work"/presets/*.syn -o "$work/out/" --format raw -j "$t" --quiet
    ns=$(($(now_ns) - t0))
    if [ "$best" -eq 0 ] || [ "$ns" -lt "$best" ]; then best=$ns; fi
  done
  bytes=$(du -cb "$work"/out/*.raw | awk 'END { print $1 }')
  bench=$("$BUILD/bench/bench_batch" --profile mixed --loop "$BATCH" "$t" | awk 'NR > 2 { print $5 }')
  awk -v t="$t" -v b="$bytes" -v ns="$best" -v r="$RATE" -v c="$CORES" -v x="$bench" \
    'BEGIN { a = b / 4 / r; s = ns / 1e9; tool = a / s;
             printf "%-8d %12.1f %10.2f %14.0f %14.0f %14.2f\n", t, a, s, tool,
                    tool / (t < c ? t : c), x / tool }'
done
