#!/usr/bin/env bash
# Checks the usage block of the tool's document against the tool's own help:
# every subcommand has a line, every option of a subcommand is named on its
# line, and an option with a fixed set of values lists exactly those values.
#   usage_test.sh TOOL DOCUMENT
# The usage block is the indented block after the heading "## Usage"; a
# subcommand's line starts "kv2wav SUBCOMMAND", and lines indented further
# continue it.
set -euo pipefail
tool=$1
document=$2

usage=$(awk '/^## Usage/ { on = 1; next }
             on && /^    / { inside = 1 }
             inside && /^[^ ]/ { exit }
             inside { print }' "$document")
if [ -z "$usage" ]; then
  echo "FAILED: no usage block in $document"
  exit 1
fi

# One line per subcommand: the entry with its continuation lines joined.
entries=$(awk '/^    kv2wav / { if (entry != "") print entry; entry = substr($0, 5); next }
               /^     / { sub(/^ +/, " "); entry = entry $0 }
               END { if (entry != "") print entry }' <<<"$usage")

failed=0
checked=0
fail() {
  echo "FAILED: $*"
  failed=$((failed + 1))
}

# The entries of a subcommand path ("" for the options of the tool itself).
entries_of() {
  if [ -z "$1" ]; then
    grep -E '^kv2wav -' <<<"$entries" || true
  else
    grep -E "^kv2wav $1( |$)" <<<"$entries" || true
  fi
}

check() {
  local path=$1 help own option short long values listed sub
  # shellcheck disable=SC2086
  help=$("$tool" $path --help)
  own=$(entries_of "$path")
  if [ -z "$own" ]; then
    fail "kv2wav $path has no usage line"
    return
  fi
  while read -r option; do
    short=$(sed -nE 's/^(-[A-Za-z]),.*/\1/p' <<<"$option")
    long=$(sed -E 's/^(-[A-Za-z],)?(--[a-z][a-z-]*).*/\2/' <<<"$option")
    [ "$long" = --help ] && continue
    checked=$((checked + 1))
    if ! tr '[]()|=' '      ' <<<"$own" | tr ' ' '\n' | grep -qxE -- "${short:+$short|}$long"; then
      fail "kv2wav $path: the usage omits ${short:+$short, }$long"
      continue
    fi
    values=$(sed -nE 's/^[^ ]+ [A-Z]+:\{([^}]*)\}.*/\1/p' <<<"$option" | tr ',' '\n' | sort)
    if [ -n "$values" ]; then
      listed=$(grep -oE -- "$long [^] ]+" <<<"$own" | head -n 1 | cut -d' ' -f2 | tr '|' '\n' | sort)
      if [ "$values" != "$listed" ]; then
        fail "kv2wav $path: $long takes $(echo $values | tr ' ' '|'), the usage says $(echo $listed | tr ' ' '|')"
      fi
    fi
  done < <(awk '/^Options:/ { on = 1; next } /^[A-Za-z]/ { on = 0 } on' <<<"$help" |
    grep -E '^ +-' | sed -E 's/^ +//')
  for sub in $(awk '/^Subcommands:/ { on = 1; next } /^[A-Za-z]/ { on = 0 } on && NF { print $1 }' \
    <<<"$help"); do
    check "${path:+$path }$sub"
  done
}

check ""
echo "$checked options checked, $failed missing or wrong"
[ "$failed" -eq 0 ]
