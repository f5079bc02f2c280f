#!/usr/bin/env bash
# Every golden case in a fresh process of the golden host, which checks its recorded hash.
#   tests/golden_host/golden_test.sh HOST [EMULATOR [ARGUMENT...]]
# for example, a cross build for aarch64 under qemu-user:
#   tests/golden_host/golden_test.sh build/aarch64/tests/golden_host/golden_host \
#     qemu-aarch64 -L /usr/aarch64-linux-gnu
set -euo pipefail
host=$1
shift
start=$SECONDS
names=$("$@" "$host" --list)
count=0 failed=0
for name in $names; do
  count=$((count + 1))
  "$@" "$host" "$name" || failed=$((failed + 1))
done
if [ "$count" -eq 0 ]; then
  echo "golden_test: the host listed no case" >&2
  exit 1
fi
echo "golden_test: $((count - failed)) of $count cases match, $((SECONDS - start)) s${1:+ under $1}"
[ "$failed" -eq 0 ]
