# Sourced by the wine tests: a fresh wine prefix in a scratch folder $work, removed with it when
# the test ends; wineboot's output is shown only when it fails.
#   fresh_wine_prefix NAME [win64]
fresh_wine_prefix() {
  local name=$1
  work=$(mktemp -d "${TMPDIR:-/tmp}/kv2wav-$name.XXXXXX")
  export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [ -n "${2:-}" ]; then
    export WINEARCH=$2
  fi
  unset DISPLAY WAYLAND_DISPLAY
  trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
  if ! wineboot -i >"$work/wineboot.log" 2>&1; then
    cat "$work/wineboot.log" >&2
    echo "$name: wineboot failed" >&2
    exit 1
  fi
  wineserver -w
}
