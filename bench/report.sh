#!/usr/bin/env bash
# Speed figures of a release build.
#   plain, full: the presets of bench/presets, each rendered once by a whole process
#     (bench_render_file): best wall time of KV2WAV_RUNS runs, times real time, frames per
#     second, and instructions per frame of the whole process from callgrind (and from
#     perf stat where the machine has counters).
#   one render on threads: plain and full on a renderer set to 1, 2 and 3 threads
#     (bench_render_file PRESET 1 T): best wall time and times real time.
#   fixed cost: instructions and wall time of a process that renders one random preset, beyond
#     what a second render of it costs.
#   batch: KV2WAV_BATCH random presets (bench_presets, seed 1) rendered by
#     `kv2wav render -j T --format raw` from and into a folder on tmpfs, for each T of
#     KV2WAV_THREADS: times real time in all and per core, and the speed-up over T = 1.
#   batch on threads: the same presets by bench_batch, each loaded from memory and rendered on a
#     fresh renderer, by T threads.
#   Wall times are of the path KV2WAV_CPU chooses (by default the CPU's), instruction counts
#   always of the baseline x86-64 path.
#   bench/report.sh [BUILD_DIR]     (default build/release; KV2WAV_BATCH 1000, KV2WAV_RUNS 5,
#                                    KV2WAV_THREADS "1 2 4 8 N", N the number of cores)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build/release}" && pwd)
RUNS=${KV2WAV_RUNS:-5}
BATCH=${KV2WAV_BATCH:-1000}
CORES=$(nproc)
THREADS=${KV2WAV_THREADS:-$(printf '%s\n' 1 2 4 8 "$CORES" | sort -nu | tr '\n' ' ')}
RATE=44100

for f in bench/bench_render_file bench/bench_presets bench/plain.syn bench/full.syn cli/kv2wav; do
  [ -e "$BUILD/$f" ] || { echo "report: $BUILD/$f is missing; build $BUILD first" >&2; exit 1; }
done
work=$(mktemp -d "${KV2WAV_TMP:-/dev/shm}/kv2wav-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

now_ns() { date +%s%N; }

# Best wall time in ns of RUNS runs of a command.
best_ns() {
  local best=0 t0 t
  for _ in $(seq "$RUNS"); do
    t0=$(now_ns)
    "$@" >/dev/null
    t=$(($(now_ns) - t0))
    if [ "$best" -eq 0 ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}

perf_works=0
if command -v perf >/dev/null &&
  perf stat -x, -e instructions true 2>&1 >/dev/null | grep -q '^[0-9]\+,'; then
  perf_works=1
fi

echo "machine: $CORES cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
echo "build:   $BUILD"
echo "path:    ${KV2WAV_CPU:-by CPU} (wall times), baseline (instructions)"
printf '%-6s %10s %10s %12s %14s %12s %12s\n' preset frames "wall ms" "x realtime" "frames/s" \
  "Ir/frame" "perf i/frame"
for name in plain full; do
  preset=$BUILD/bench/$name.syn
  frames=$("$BUILD/bench/bench_render_file" "$preset")
  ns=$(best_ns "$BUILD/bench/bench_render_file" "$preset")
  KV2WAV_CPU=baseline valgrind --tool=callgrind --callgrind-out-file="$work/cg.$name" \
    "$BUILD/bench/bench_render_file" "$preset" >/dev/null 2>"$work/cg.$name.log"
  ir=$(awk '/^(summary|totals):/ { print $2; exit }' "$work/cg.$name")
  perf_ipf=-
  if [ "$perf_works" = 1 ]; then
    instr=$(KV2WAV_CPU=baseline perf stat -x, -e instructions "$BUILD/bench/bench_render_file" "$preset" 2>&1 >/dev/null |
      awk -F, '/instructions/ { print $1 }')
    perf_ipf=$(awk -v i="$instr" -v f="$frames" 'BEGIN { printf "%.1f", i / f }')
  fi
  awk -v n="$name" -v f="$frames" -v ns="$ns" -v ir="$ir" -v r="$RATE" -v p="$perf_ipf" \
    'BEGIN { s = ns / 1e9; printf "%-6s %10d %10.1f %12.0f %14.0f %12.1f %12s\n",
             n, f, s * 1000, f / r / s, f / s, ir / f, p }'
done

# One render on several threads (kvSetRendererThreads): the voice on a worker, the effects on
# the caller's thread, where the effects are on (plain bypasses them and stays on one thread).
echo
echo "one render on T threads (a renderer of its own, best of $RUNS)"
printf '%-6s %8s %10s %12s\n' preset threads "wall ms" "x realtime"
for name in plain full; do
  preset=$BUILD/bench/$name.syn
  frames=$("$BUILD/bench/bench_render_file" "$preset")
  for t in 1 2 3; do
    ns=$(best_ns "$BUILD/bench/bench_render_file" "$preset" 1 "$t")
    awk -v n="$name" -v t="$t" -v f="$frames" -v ns="$ns" -v r="$RATE" \
      'BEGIN { s = ns / 1e9; printf "%-6s %8d %10.1f %12.0f\n", n, t, s * 1000, f / r / s }'
  done
done

mkdir -p "$work/presets"
"$BUILD/bench/bench_presets" "$work/presets" "$BATCH" 1

# The fixed cost of a process: what one render costs beyond a second one on the same handle.
short=$work/presets/random_00000.syn
cg_ir() {
  KV2WAV_CPU=baseline valgrind --tool=callgrind --callgrind-out-file="$work/cg.fixed" "$@" >/dev/null 2>&1
  awk '/^(summary|totals):/ { print $2; exit }' "$work/cg.fixed"
}
ir1=$(cg_ir "$BUILD/bench/bench_render_file" "$short" 1)
ir2=$(cg_ir "$BUILD/bench/bench_render_file" "$short" 2)
ns1=$(best_ns "$BUILD/bench/bench_render_file" "$short" 1)
ns2=$(best_ns "$BUILD/bench/bench_render_file" "$short" 2)
frames=$("$BUILD/bench/bench_render_file" "$short" 1)
echo
awk -v f="$frames" -v r="$RATE" -v a="$ir1" -v b="$ir2" -v s1="$ns1" -v s2="$ns2" \
  'BEGIN { printf "fixed cost of a process beyond its render (random_00000, %.2f s): %.1f M instructions, %.1f ms\n",
           f / r, (2 * a - b) / 1e6, (2 * s1 - s2) / 1e6 }'
echo
echo "batch: $BATCH random presets, kv2wav render -j T --format raw on tmpfs"
printf '%-8s %12s %10s %14s %14s %10s\n' threads "audio s" "wall s" "x realtime" "per core" \
  speed-up
t1=0
for t in $THREADS; do
  rm -rf "$work/out"
  t0=$(now_ns)
  "$BUILD/cli/kv2wav" render "$work"/presets/*.syn -o "$work/out/" --format raw -j "$t" --quiet
  ns=$(($(now_ns) - t0))
  bytes=$(du -cb "$work"/out/*.raw | awk 'END { print $1 }')
  [ "$t1" -ne 0 ] || t1=$ns
  awk -v t="$t" -v b="$bytes" -v ns="$ns" -v t1="$t1" -v r="$RATE" -v c="$CORES" \
    'BEGIN { a = b / 4 / r; s = ns / 1e9; x = a / s;
             printf "%-8d %12.1f %10.2f %14.0f %14.0f %10.2f\n", t, a, s, x, x / (t < c ? t : c), t1 / ns }'
done

if [ -x "$BUILD/bench/bench_batch" ]; then
  echo
  # shellcheck disable=SC2086
  "$BUILD/bench/bench_batch" "$BATCH" $THREADS
fi
