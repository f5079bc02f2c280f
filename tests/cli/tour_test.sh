#!/usr/bin/env bash
# Runs every command the documents show, as written, from a copy of the build
# folder's layout, and compares what each prints with the document (lines
# sorted, since a document may show standard output and standard error in
# either order).
#   tour_test.sh TOOL EXAMPLES MIDI_FIXTURES DOCUMENT...
# A command is a "    $ command" line of an indented block that starts with
# one; the lines after it, up to the next command, are what it prints. Each
# document runs in a folder of its own, its commands in order.
set -euo pipefail
tool=$(realpath "$1")
examples=$(realpath "$2")
midi=$(realpath "$3")
shift 3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

commands=0
failed=0
run_one() {
  local dir=$1 command=$2 expected=$3 document=$4
  local got
  got=$(cd "$dir" && PATH="$dir/cli:$PATH" bash -c "$command" 2>&1 | sed 's/[[:space:]]*$//' | sort) || true
  if [ "$got" != "$(printf '%s' "$expected" | sed 's/[[:space:]]*$//' | sort)" ]; then
    echo "FAILED ($document): $command"
    diff <(printf '%s\n' "$expected" | sed 's/[[:space:]]*$//' | sort) <(printf '%s\n' "$got") || true
    failed=$((failed + 1))
  fi
  commands=$((commands + 1))
}

for document in "$@"; do
  dir=$work/$(basename "$document" .md)
  mkdir -p "$dir/cli"
  ln -s "$tool" "$dir/cli/kv2wav"
  ln -s "$examples" "$dir/examples"
  # The documents' MIDI file: a riff whose tempo changes after the first bar.
  ln -s "$midi/legato.mid" "$dir/riff.mid"

  # Indented blocks that start with a command, outside fenced code.
  awk '/^```/ { fenced = !fenced; inside = 0; next }
       fenced { next }
       !inside && /^    \$ / { inside = 1 }
       inside && /^[^ ]/ { inside = 0 }
       inside { print }' "$document" >"$dir/.commands"

  before=$commands
  command=""
  expected=""
  while IFS= read -r line; do
    case "$line" in
      '    $ '*)
        if [ -n "$command" ]; then run_one "$dir" "$command" "$expected" "$document"; fi
        command=${line#    \$ }
        expected=""
        ;;
      '') ;;
      *)
        expected+="${expected:+$'\n'}${line#    }"
        ;;
    esac
  done <"$dir/.commands"
  if [ -n "$command" ]; then run_one "$dir" "$command" "$expected" "$document"; fi
  echo "$(basename "$document"): $((commands - before)) commands"
done

if [ "$commands" -lt 3 ]; then
  echo "FAILED: found only $commands commands in $*"
  exit 1
fi
echo "$commands commands, $failed failed"
[ "$failed" -eq 0 ]
