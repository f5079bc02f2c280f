#!/usr/bin/env bash
# Checks the export and import tables of the cross-built DLLs against the
# tables hosts rely on, with objdump -p; exits 1 on any difference.
#   check_tables.sh <objdump> <kv2wav.dll> <kv2wav16.dll>
set -euo pipefail
OBJDUMP=$1
MAIN=$2
LEGACY=$3
export LC_ALL=C

EXPECTED_EXPORTS='1 ??0CKorvaneLoader@@QAE@XZ
2 ??4CKorvaneLoader@@QAEAAV0@ABV0@@Z
3 ?fnKorvaneLoader@@YIHXZ
4 ?getLastLoadError@@YGKK@Z
5 ?nKorvaneLoader@@3HA
6 _createPreset@0
7 _deletePreset@4
8 _genPreset@8
9 _loadPreset@8
10 _testPreset@4'
LEGACY_NAMES='_createPreset16@0
_deletePreset16@4
_genPreset16@16
_getLastLoadError16@4
_loadPreset16@8
_testPreset16@4'
# The only other DLLs the two may import (compared without case).
SYSTEM_DLLS='kernel32.dll msvcrt.dll'

status=0
complain() {
  echo "check_tables: $*" >&2
  status=1
}

# "ordinal name" for every named export, in name-table order.
exports_of() {
  "$OBJDUMP" -p "$1" | awk '
    /^Ordinal Base/ { base = $3 }
    /^\[Ordinal\/Name Pointer\] Table/ { named = 1; next }
    named && /^[ \t]*$/ { named = 0 }
    named { gsub(/[][]/, " "); print $1 + base, $2 }'
}

# Entries of the export address table.
address_count() {
  local hex
  hex=$("$OBJDUMP" -p "$1" | awk '/^\tExport Address Table[ \t]+[0-9a-f]+$/ { print $4; exit }')
  echo $((16#${hex:-0}))
}

# "dll name" for every import by name.
imports_of() {
  "$OBJDUMP" -p "$1" | awk '
    /DLL Name:/ { dll = $3; next }
    dll != "" && /^[ \t]*$/ { dll = ""; next }
    dll != "" && /^\t[0-9a-f]+\t +[0-9]+ +/ { print dll, $3 }
    dll != "" && /^\tvma:/ { next }'
}

dlls_of() {
  "$OBJDUMP" -p "$1" | awk '/DLL Name:/ { print $3 }'
}

check_sorted_names() {
  local dll=$1 names
  names=$(exports_of "$dll" | cut -d' ' -f2-)
  if [ "$names" != "$(sort <<<"$names")" ]; then
    complain "$(basename "$dll"): the name table is not sorted, so the loader's search misses names"
  fi
}

check_only_system_dlls() {
  local dll=$1 allowed=$2 d
  for d in $(dlls_of "$dll"); do
    case " ${allowed,,} " in
      *" ${d,,} "*) ;;
      *) complain "$(basename "$dll") imports from $d" ;;
    esac
  done
}

for dll in "$MAIN" "$LEGACY"; do
  [ -f "$dll" ] || { echo "check_tables: $dll is missing" >&2; exit 1; }
done

actual=$(exports_of "$MAIN")
if [ "$actual" != "$EXPECTED_EXPORTS" ]; then
  complain "kv2wav.dll exports differ (expected, then actual):"
  diff <(echo "$EXPECTED_EXPORTS") <(echo "$actual") >&2 || true
fi
[ "$(address_count "$MAIN")" = 10 ] || complain "kv2wav.dll has $(address_count "$MAIN") export addresses, not 10"
check_sorted_names "$MAIN"

main_dlls=$(dlls_of "$MAIN")
grep -qx 'kv2wav16.DLL' <<<"$main_dlls" || complain "kv2wav.dll does not import from kv2wav16.DLL (it names: $(echo $main_dlls))"
check_only_system_dlls "$MAIN" "kv2wav16.DLL $SYSTEM_DLLS"
legacy_imports=$(imports_of "$MAIN" | awk '$1 == "kv2wav16.DLL" { print $2 }' | sort)
if [ "$legacy_imports" != "$LEGACY_NAMES" ]; then
  complain "kv2wav.dll imports from kv2wav16.DLL differ (expected, then actual):"
  diff <(echo "$LEGACY_NAMES") <(echo "$legacy_imports") >&2 || true
fi

legacy_exports=$(exports_of "$LEGACY" | cut -d' ' -f2- | sort)
if [ "$legacy_exports" != "$LEGACY_NAMES" ]; then
  complain "kv2wav16.dll exports differ (expected, then actual):"
  diff <(echo "$LEGACY_NAMES") <(echo "$legacy_exports") >&2 || true
fi
[ "$(address_count "$LEGACY")" = 6 ] || complain "kv2wav16.dll has $(address_count "$LEGACY") export addresses, not 6"
check_sorted_names "$LEGACY"
check_only_system_dlls "$LEGACY" "$SYSTEM_DLLS"

if [ "$status" -ne 0 ]; then
  echo "check_tables: FAILED" >&2
  exit 1
fi
others=$( (dlls_of "$MAIN" && dlls_of "$LEGACY") | grep -vx kv2wav16.DLL | sort -u | paste -sd' ')
echo "check_tables: kv2wav.dll exports the 10 names at ordinals 1-10 and imports the 6 of" \
  "kv2wav16.DLL, which exports them; besides, the two import only from $others"
