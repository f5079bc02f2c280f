#!/usr/bin/env bash
# Plays the takes that the Linux build's write_clap_cases stored (with the
# hashes of their renders) through the Windows kv2wav.clap, with the Windows
# build of the CLAP test host, under wine in a fresh 64-bit prefix, headless.
#   tests/windows/plugin_wine_test.sh WINDOWS_BUILD_DIR CASES_FILE
set -euo pipefail
BUILD=$(cd "$1" && pwd)
CASES=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")

for tool in wine wineboot wineserver winepath; do
  command -v "$tool" >/dev/null || { echo "plugin_wine_test: $tool is missing" >&2; exit 1; }
done
host=$BUILD/tests/plugin/windows/clap_replay.exe
plugin=$BUILD/bin/kv2wav.clap
for f in "$host" "$plugin" "$CASES"; do
  [ -f "$f" ] || { echo "plugin_wine_test: $f is missing" >&2; exit 1; }
done

start=$SECONDS
source "$(cd "$(dirname "$0")" && pwd)/wine_prefix.sh"
fresh_wine_prefix plugin_wine_test win64
echo "== a fresh 64-bit prefix in $((SECONDS - start)) s"
wine "$(winepath -w "$host")" "$(winepath -w "$plugin")" "$(winepath -w "$CASES")"
