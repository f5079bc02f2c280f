#!/usr/bin/env bash
# One every-effect render through the tool on T threads against sox making audio of the same
# length through a comparable chain (a saw, a lowpass, an echo and a chorus), both written as
# raw 16-bit stereo at 44,100 Hz into tmpfs. For each: the best wall time of KV2WAV_RUNS whole
# processes and times real time (of the frames written); then the tool's speed over sox's.
#   bench/sox_compare.sh [BUILD_DIR [PRESET]]   (default build/release and its bench/full.syn;
#                                                KV2WAV_RUNS 5, KV2WAV_THREADS 3)
# sox is Debian's (apt-get install sox).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build/release}" && pwd)
PRESET=${2:-$BUILD/bench/full.syn}
RUNS=${KV2WAV_RUNS:-5}
THREADS=${KV2WAV_THREADS:-3}
RATE=44100

command -v sox >/dev/null || { echo "sox_compare: no sox; apt-get install sox" >&2; exit 1; }
[ -x "$BUILD/cli/kv2wav" ] || { echo "sox_compare: build $BUILD first" >&2; exit 1; }
work=$(mktemp -d "${KV2WAV_TMP:-/dev/shm}/kv2wav-sox.XXXXXX")
trap 'rm -rf "$work"' EXIT

now_ns() { date +%s%N; }

# Best wall time in ns of RUNS runs of a command.
best_ns() {
  local best=0 t0 t
  for _ in $(seq "$RUNS"); do
    t0=$(now_ns)
    "$@" >/dev/null 2>&1
    t=$(($(now_ns) - t0))
    if [ "$best" -eq 0 ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}

frames_of() { echo $(($(stat -c %s "$1") / 4)); }

tool=("$BUILD/cli/kv2wav" render "$PRESET" -j "$THREADS" --format raw -o "$work/tool.raw" --quiet)
"${tool[@]}"
frames=$(frames_of "$work/tool.raw")
seconds=$(awk -v f="$frames" -v r="$RATE" 'BEGIN { printf "%.3f", f / r }')
# The saw at the preset's level of a few dB below full scale, so that the lowpass does not clip.
sox_chain=(sox -V1 -n -r "$RATE" -c 2 -b 16 -e signed-integer -t raw "$work/sox.raw"
  synth "$seconds" sawtooth 110 gain -6 lowpass 2000 echo 0.8 0.8 300 0.4
  chorus 0.6 0.9 50 0.4 0.25 2 -t)
"${sox_chain[@]}"
sox_frames=$(frames_of "$work/sox.raw")

tool_ns=$(best_ns "${tool[@]}")
sox_ns=$(best_ns "${sox_chain[@]}")
echo "one render of $(basename "$PRESET") ($seconds s) through the tool on $THREADS threads," \
  "against sox $(sox --version | sed 's/.*SoX //') (saw, lowpass, echo, chorus); best of $RUNS"
printf '%-8s %10s %10s %12s\n' "" frames "wall ms" "x realtime"
awk -v f="$frames" -v ns="$tool_ns" -v r="$RATE" \
  'BEGIN { printf "%-8s %10d %10.1f %12.0f\n", "kv2wav", f, ns / 1e6, f / r / (ns / 1e9) }'
awk -v f="$sox_frames" -v ns="$sox_ns" -v r="$RATE" \
  'BEGIN { printf "%-8s %10d %10.1f %12.0f\n", "sox", f, ns / 1e6, f / r / (ns / 1e9) }'
awk -v a="$frames" -v an="$tool_ns" -v b="$sox_frames" -v bn="$sox_ns" \
  'BEGIN { printf "kv2wav / sox: %.2fx\n", (a / an) / (b / bn) }'
