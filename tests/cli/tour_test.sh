#!/usr/bin/env bash
# Runs the README's tour of the kv2wav tool as written, from a copy of the
# build folder's layout, and compares what each command prints with the
# README (lines sorted, since a batch reports in the order renders finish).
#   tour_test.sh README.md TOOL EXAMPLES
set -euo pipefail
readme=$1
tool=$(realpath "$2")
examples=$(realpath "$3")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/cli"
ln -s "$tool" "$work/cli/kv2wav"
ln -s "$examples" "$work/examples"

# The tour: the indented block after the paragraph "A short tour", up to
# the next line that is not indented or blank. "    $ command" lines, each
# followed by what it prints.
awk '/^A short tour/ { on = 1; next }
     on && /^    / { inside = 1 }
     inside && /^[^ ]/ { exit }
     inside { print }' "$readme" >"$work/tour"

commands=0
failed=0
run_one() {
  local command=$1 expected=$2
  local got
  got=$(cd "$work" && PATH="$work/cli:$PATH" bash -c "$command" 2>&1 | sed 's/[[:space:]]*$//' | sort) || true
  if [ "$got" != "$(printf '%s' "$expected" | sed 's/[[:space:]]*$//' | sort)" ]; then
    echo "FAILED: $command"
    diff <(printf '%s\n' "$expected" | sed 's/[[:space:]]*$//' | sort) <(printf '%s\n' "$got") || true
    failed=$((failed + 1))
  fi
  commands=$((commands + 1))
}

command=""
expected=""
while IFS= read -r line; do
  case "$line" in
    '    $ '*)
      if [ -n "$command" ]; then run_one "$command" "$expected"; fi
      command=${line#    \$ }
      expected=""
      ;;
    '')
      ;;
    *)
      expected+="${expected:+$'\n'}${line#    }"
      ;;
  esac
done <"$work/tour"
if [ -n "$command" ]; then run_one "$command" "$expected"; fi

if [ "$commands" -lt 3 ]; then
  echo "FAILED: found only $commands tour commands in $readme"
  exit 1
fi
echo "$commands tour commands, $failed failed"
[ "$failed" -eq 0 ]
