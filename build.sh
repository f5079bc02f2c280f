#!/usr/bin/env bash
# One entry point for building and testing kv2wav on a fresh Debian machine.
#   ./build.sh           build the library and the tool, render an example
#   ./build.sh test      build everything and run the whole test suite: every stage of TEST_STAGES
#   ./build.sh STAGE...  the named stages alone, one after another, for example
#                        ./build.sh asan (the suite under ASan + UBSan), ./build.sh tsan (the
#                        thread tests under ThreadSanitizer), ./build.sh fuzz
#                        (KV2WAV_FUZZ_SECONDS, default 120), ./build.sh windows (the 32-bit DLLs),
#                        ./build.sh arm (the library for aarch64: the golden hashes and
#                        the sine under qemu-user),
#                        ./build.sh python (the Python package into build/venv, pytest),
#                        ./build.sh web (the browser editor into build/web; webtest: its tests),
#                        ./build.sh plugin (the LV2, CLAP and VST3 plugins into build/plugin/bin,
#                        their tests), ./build.sh plugin-asan (the editor's test under
#                        ASan), ./build.sh plugin-windows (the CLAP and VST3 plugins
#                        for 64-bit Windows into build/plugin-windows/bin, tested under wine)
# The build settings are the presets of CMakePresets.json (fuzz/CMakePresets.json for the fuzz
# targets, a project of their own). KV2WAV_JOBS limits the parallel jobs of each stage (default:
# the number of cores).
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
JOBS=${KV2WAV_JOBS:-$(nproc 2>/dev/null || echo 2)}

# Stages of ./build.sh test, in order. A stage is a function stage_NAME that builds and tests one
# thing in a build folder of its own, runs under `set -e` and installs what it needs with need_pkgs.
# To add a stage, write the function and put its name here. Names in one entry, separated by
# spaces, run at the same time (put a stage beside one that leaves a core idle, such as the wine
# tests); entries run one after another, so a stage may use what an earlier entry built (python
# and webtest use build/release of native, webtest the page of web). Each stage's output goes to
# build/logs/NAME.log and is printed when the stage ends; a stage that fails fails the run once
# its entry has finished.
TEST_STAGES=(
  "native format"
  "asan tsan windows arm python web"
  "webtest plugin"
  "fuzz plugin-windows plugin-asan"
)

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

# Installs the Debian packages that are missing (adding the architecture of a PKG:ARCH); stages
# running at the same time take turns.
need_pkgs() {
  local missing=() p
  mkdir -p build
  exec 9>build/.apt.lock
  flock 9
  for p in "$@"; do
    if [[ $p == *:* ]] && ! dpkg --print-foreign-architectures | grep -qx "${p#*:}"; then
      echo "== adding the ${p#*:} architecture for ${p%:*}"
      as_root dpkg --add-architecture "${p#*:}"
    fi
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "== installing ${missing[*]}"
    as_root apt-get -o DPkg::Lock::Timeout=600 update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
      "${missing[@]}"
  fi
  exec 9>&-
}

NATIVE_PKGS=(cmake ninja-build g++ googletest libgtest-dev libbenchmark-dev clang-format pkg-config
  libsndfile1-dev nlohmann-json3-dev libcli11-dev libsamplerate0-dev libebur128-dev nettle-dev
  libasound2-dev
  python3)

# Configures, builds and tests one preset of CMakePresets.json.
preset_build() {
  cmake --preset "$1"
  cmake --build --preset "$1" -j "$JOBS"
}
preset_test() {
  ctest --preset "$1" -j "$JOBS"
}

stage_native() {
  need_pkgs "${NATIVE_PKGS[@]}"
  preset_build release
  check_compile_flags build/release -ffp-contract=off
  preset_test release
}

stage_format() {
  need_pkgs clang-format
  git ls-files -- '*.cpp' '*.h' '*.c' | xargs -r clang-format --dry-run -Werror
  echo "clang-format: clean"
}

# The whole native test suite again under AddressSanitizer (leaks included) and
# UndefinedBehaviorSanitizer, in build/sanitize; any report fails the run (the options are in
# the asan test preset).
stage_asan() {
  need_pkgs "${NATIVE_PKGS[@]}"
  preset_build asan
  preset_test asan
}

# The tests of host threads (ctest label "threads") under ThreadSanitizer, built with clang into
# build/tsan (without -Werror: clang's warnings differ from GCC's); any report fails the run.
stage_tsan() {
  need_pkgs "${NATIVE_PKGS[@]}" clang libclang-rt-dev
  preset_build tsan
  preset_test tsan
}

# Fails unless every compile of the build folder (its compile_commands.json) has each of the
# flags and none that lets the compiler change a double's value (fast maths, contraction,
# finite-only or sign-free zeros); names the files. A module linked with fast maths would also
# set flush-to-zero in its host's process when loaded.
check_compile_flags() {
  local dir=$1 unsafe
  shift
  unsafe=$(python3 - "$dir/compile_commands.json" "$@" <<'PY'
import json, shlex, sys
fast = {"-ffast-math", "-Ofast", "-funsafe-math-optimizations", "-fassociative-math",
        "-freciprocal-math", "-ffinite-math-only", "-fno-signed-zeros", "-ffp-contract=fast",
        "-ffp-contract=on"}
for entry in json.load(open(sys.argv[1])):
    flags = entry.get("arguments") or shlex.split(entry["command"])
    if any(f not in flags for f in sys.argv[2:]) or fast & set(flags):
        print(entry["file"])
PY
  ) || return 1
  if [ -n "$unsafe" ]; then
    echo "$dir: compiled without $* or with fast maths: $unsafe" >&2
    return 1
  fi
  echo "every compile of $dir uses $*, none fast maths"
}

# Cross compiler and wine for the Windows stage.
WINDOWS_PKGS=(cmake ninja-build g++-mingw-w64-i686 wine wine32:i386)

# kv2wav.dll and kv2wav16.dll cross-built for 32-bit x86 into build/mingw (the build fails when
# their export or import tables differ), every compile checked for SSE2 doubles without
# contraction, then the wine tests and the cross-check of the portable sine.
stage_windows() {
  need_pkgs "${WINDOWS_PKGS[@]}"
  preset_build mingw
  check_compile_flags build/mingw -msse2 -mfpmath=sse -ffp-contract=off
  windows/check_tables.sh i686-w64-mingw32-objdump build/mingw/src/api/kv2wav.dll \
    build/mingw/legacy/kv2wav16.dll
  tests/windows/wine_test.sh build/mingw
  tests/windows/sine_check.sh
}

# Cross compiler and emulator for the ARM stage.
ARM_PKGS=(cmake ninja-build g++-aarch64-linux-gnu qemu-user)

# The library and the golden host cross-built for 64-bit ARM Linux into build/aarch64, every
# compile checked for -ffp-contract=off and the libraries for fused multiply-add instructions
# (the golden renders alone seldom show one), then under qemu-user the golden hashes, each case
# in a fresh process, and the cross-check of the portable sine.
stage_arm() {
  need_pkgs "${ARM_PKGS[@]}"
  local start=$SECONDS lib fused
  preset_build aarch64
  check_compile_flags build/aarch64 -ffp-contract=off
  for lib in build/aarch64/src/api/libkv2wav.so build/aarch64/legacy/libkv2wav16.so; do
    fused=$(aarch64-linux-gnu-objdump -d --no-show-raw-insn "$lib" |
      grep -cE $'\t(fn?madd|fn?msub|fmla|fmls)\t' || true)
    if [ "$fused" -ne 0 ]; then
      echo "arm: $lib holds $fused fused multiply-add instructions" >&2
      return 1
    fi
  done
  echo "libkv2wav.so and libkv2wav16.so hold no fused multiply-add instruction"
  ctest --preset aarch64
  tests/aarch64/sine_check.sh
  echo "arm: built and checked in $(minutes $((SECONDS - start)))"
}

# The libFuzzer targets (fuzz/, built with clang) under ASan + UBSan for a bounded time, seeded
# with the test presets, the examples and the earlier findings. A finding fails the run; its
# input lands in build/fuzz/artifacts/.
FUZZ_PKGS=(clang libclang-rt-dev)
FUZZ_SECONDS=${KV2WAV_FUZZ_SECONDS:-120}

run_fuzzer() {
  local dir=$1 target=$2 seconds=$3
  shift 3
  local workers=$((JOBS < 8 ? JOBS : 8))
  echo "== fuzzing $target for ${seconds}s"
  if ! "$dir/$target" -fork="$workers" -max_total_time="$seconds" -timeout=60 \
    -artifact_prefix="$dir/artifacts/" "$@" >"$dir/$target.log" 2>&1; then
    tail -n 80 "$dir/$target.log"
    echo "== $target found a fault; the input is in $dir/artifacts/" >&2
    return 1
  fi
  grep -E '^#[0-9]+: cov' "$dir/$target.log" | tail -n 1
}

stage_fuzz() {
  need_pkgs "${NATIVE_PKGS[@]}" "${FUZZ_PKGS[@]}"
  local dir=build/fuzz
  (cd fuzz && cmake --preset fuzz && cmake --build --preset fuzz -j "$JOBS")
  rm -rf "$dir/seeds"
  "$dir/make_seeds" "$dir/seeds/preset" "$dir/seeds/json" "$dir/seeds/state"
  cp examples/*.json "$dir/seeds/json/"
  python3 tests/cli/make_midi.py "$dir/seeds/midi"
  mkdir -p "$dir/corpus/preset" "$dir/corpus/json" "$dir/corpus/midi" "$dir/artifacts"
  local findings=tests/robustness/fixtures
  run_fuzzer "$dir" fuzz_preset_file $((FUZZ_SECONDS / 2)) "$dir/corpus/preset" \
    "$dir/seeds/preset" $([ -d $findings/preset ] && echo $findings/preset)
  run_fuzzer "$dir" fuzz_preset_json $((FUZZ_SECONDS / 6)) "$dir/corpus/json" \
    "$dir/seeds/json" $findings/json
  run_fuzzer "$dir" fuzz_midi $((FUZZ_SECONDS / 6)) "$dir/corpus/midi" "$dir/seeds/midi"
  mkdir -p "$dir/corpus/live" "$dir/corpus/plugin"
  run_fuzzer "$dir" fuzz_live $((FUZZ_SECONDS / 6)) "$dir/corpus/live"
  run_fuzzer "$dir" fuzz_plugin_state $((FUZZ_SECONDS / 6)) "$dir/corpus/plugin" "$dir/seeds/state"
}

# DPF's sources, lilv for the LV2 test host, lv2_validate and what it runs; X11 and Mesa's OpenGL
# for the editor window, Xvfb, XTest and libpng for its test.
PLUGIN_PKGS=(dpf-source liblilv-dev lv2-dev sordi libx11-dev libxext-dev libxcursor-dev
  libxrandr-dev libgl-dev libgl1-mesa-dri xvfb xauth libxtst-dev libpng-dev)

# The instrument plugins (plugin/) into build/plugin/bin: every compile checked for
# -ffp-contract=off without fast maths (DPF's own Makefile adds -ffast-math), the LV2 bundle
# through lv2_validate, then the tests in the headless CLAP and LV2 hosts and the editor window's
# under Xvfb.
stage_plugin() {
  need_pkgs "${NATIVE_PKGS[@]}" "${PLUGIN_PKGS[@]}"
  preset_build plugin
  check_compile_flags build/plugin -ffp-contract=off
  local bundle=build/plugin/bin/kv2wav.lv2 report
  report=$(lv2_validate "$bundle"/{manifest,kv2wav}.ttl 2>&1 | grep -v '^Skipping')
  echo "lv2_validate: ${report##*$'\n'}"
  if ! grep -q '^Found 0 errors' <<<"$report"; then
    echo "$report" >&2
    return 1
  fi
  preset_test plugin
}

# The editor windows' test (LV2 and CLAP, a hundred openings each among its cases) with the
# plugins under ASan + UBSan into build/plugin-asan; a leak, other than the graphics stack's own
# (tests/plugin/lsan_graphics.supp), or any report fails the run.
stage_plugin-asan() {
  need_pkgs "${NATIVE_PKGS[@]}" "${PLUGIN_PKGS[@]}"
  preset_build plugin-asan
  preset_test plugin-asan
}

# The 64-bit cross compiler and wine for the Windows plugins.
PLUGIN_WINDOWS_PKGS=(g++-mingw-w64-x86-64 wine wine64)

# kv2wav.clap and kv2wav.vst3 cross-built for 64-bit Windows into build/plugin-windows/bin (every
# compile checked as in the plugin stage), then the Windows build of the CLAP test host under
# wine plays the takes of the plugin tests, stored with their renders' hashes by the Linux
# build's write_clap_cases (built here if the plugin stage has not), at every block size.
stage_plugin-windows() {
  need_pkgs "${NATIVE_PKGS[@]}" "${PLUGIN_PKGS[@]}" "${PLUGIN_WINDOWS_PKGS[@]}"
  preset_build plugin-windows
  check_compile_flags build/plugin-windows -ffp-contract=off
  cmake --preset plugin >/dev/null
  cmake --build --preset plugin -j "$JOBS" --target write_clap_cases kv2wav_cli
  local cases=build/plugin-windows/clap_cases.bin
  build/plugin/tests/plugin/write_clap_cases "$cases" build/plugin-windows/clap_cases
  tests/windows/plugin_wine_test.sh build/plugin-windows "$cases"
}

# Debian's Python and what the package builds and runs with.
PYTHON_PKGS=(python3 python3-dev python3-venv python3-pip python3-setuptools python3-wheel
  pybind11-dev python3-pybind11 python3-numpy python3-dask python3-distributed
  python3-matplotlib python3-pytest python3-tqdm python3-soundfile)

# Debian's interpreter, found through its package: the first python3 on PATH
# may be another installation that does not see Debian's packages.
debian_python() {
  dpkg -L python3-minimal | grep -xm1 /usr/bin/python3
}

# The package installed offline into a venv that sees Debian's packages (the
# README's command), then pytest from outside the source tree against the
# release build's tool, examples and golden presets (the native stage's build).
stage_python() {
  need_pkgs "${NATIVE_PKGS[@]}" "${PYTHON_PKGS[@]}"
  [ -x build/release/cli/kv2wav ] || preset_build release
  cmake --build --preset release -j "$JOBS" --target write_golden library_presets
  local python
  python=$(debian_python)
  echo "== Python package into build/venv ($python)"
  rm -rf build/venv
  "$python" -m venv --system-site-packages build/venv
  # setuptools never clears its build folder: a file that the package no longer has would stay.
  rm -rf python/build
  KV2WAV_JOBS=$JOBS build/venv/bin/python -m pip install --no-index --no-build-isolation \
    --quiet ./python
  rm -rf build/python-test
  build/release/tests/render/write_golden build/python-test/golden
  (cd build/python-test && KV2WAV_BUILD="$ROOT/build/release" KV2WAV_GOLDEN="$PWD/golden" \
    "$ROOT/build/venv/bin/python" -m pytest -p no:cacheprovider -q "$ROOT/python/tests")
}

# The browser editor (web/): the WebAssembly module built with Debian's
# Emscripten into build/wasm, the page with Vite into build/web.
WEB_PKGS=(cmake ninja-build emscripten node-acorn nodejs chromium)

stage_web() {
  need_pkgs "${WEB_PKGS[@]}"
  command -v npm >/dev/null || need_pkgs npm
  if ! node -e 'const [a, b] = process.versions.node.split(".").map(Number);
      process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)'; then
    echo "web: Vite needs Node 20.19 or later; this is $(node --version)" >&2
    return 1
  fi
  # Debian's emcc finds its own Node modules (acorn) only through NODE_PATH.
  NODE_PATH=$(dirname "$(dpkg -L node-acorn | grep -m1 '/acorn$')")
  export NODE_PATH
  emcmake cmake -S web/wasm -B build/wasm -G Ninja -DCMAKE_BUILD_TYPE=Release
  cmake --build build/wasm -j "$JOBS"
  if [ ! web/node_modules/.package-lock.json -nt web/package-lock.json ]; then
    (cd web && npm ci --no-audit --no-fund)
  fi
  (cd web && npm run build)
  echo "the editor is in build/web (serve it with: cd web && npm run preview)"
}

# The editor's tests: the module alone under Node against the golden hashes,
# then the page in headless Chromium against the native renders, which the
# native tests write into build/release/web_cases.
stage_webtest() {
  [ -f build/release/web_cases/cases.json ] || { echo "webtest: run the native tests first" >&2; return 1; }
  (cd web && npm test)
}

minutes() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

SUMMARY=()

# Runs the stages of one entry of TEST_STAGES at the same time, each into its log (a stage alone
# also prints as it goes, the others print their log when they end); sets FAILED when any of
# them fails. Never call it as a condition (if, ||, &&): bash would then ignore `set -e` inside
# every stage.
FAILED=0
run_stages() {
  local -A started=() names=()
  local name pid status
  mkdir -p build/logs
  echo "== stage$([ $# -gt 1 ] && echo s) $* started"
  for name in "$@"; do
    if [ $# -eq 1 ]; then
      ("stage_$name") 2>&1 | tee "build/logs/$name.log" &
    else
      ("stage_$name") >"build/logs/$name.log" 2>&1 &
    fi
    names[$!]=$name
    started[$!]=$SECONDS
  done
  while [ ${#names[@]} -gt 0 ]; do
    status=0
    wait -n -p pid "${!names[@]}" || status=$?
    name=${names[$pid]}
    local took=$((SECONDS - started[$pid]))
    unset "names[$pid]"
    if [ $# -gt 1 ]; then
      echo "== log of stage $name (build/logs/$name.log)"
      cat "build/logs/$name.log"
    fi
    if [ "$status" -eq 0 ]; then
      echo "== stage $name passed in $(minutes $took)"
      SUMMARY+=("$(printf '%-10s passed  %s' "$name" "$(minutes $took)")")
    else
      echo "== stage $name FAILED (exit status $status) after $(minutes $took)"
      SUMMARY+=("$(printf '%-10s FAILED  %s' "$name" "$(minutes $took)")")
      FAILED=1
    fi
  done
}

print_summary() {
  echo "== stages"
  printf '   %s\n' "${SUMMARY[@]}"
  echo "   total      $(minutes $((SECONDS - $1)))"
}

test_all() {
  local start=$SECONDS entry
  for entry in "${TEST_STAGES[@]}"; do
    # shellcheck disable=SC2086
    run_stages $entry
    if [ "$FAILED" = 1 ]; then
      print_summary "$start"
      echo "== tests FAILED" >&2
      exit 1
    fi
  done
  print_summary "$start"
  echo "== all tests passed"
}

main_job() {
  need_pkgs "${NATIVE_PKGS[@]}"
  preset_build release
  build/release/cli/kv2wav render build/release/examples/acid_bass.syn -o build/release/acid_bass.wav
}

case "${1:-main}" in
  main) main_job ;;
  test) test_all ;;
  -h | --help | help)
    sed -n '2,/^set -e/p' "$0" | sed '$d'
    echo "stages: ${TEST_STAGES[*]}"
    ;;
  *)
    for stage in "$@"; do
      declare -F "stage_$stage" >/dev/null ||
        { echo "usage: $0 [test | STAGE...], stages: ${TEST_STAGES[*]}" >&2; exit 2; }
    done
    start=$SECONDS
    for stage in "$@"; do
      run_stages "$stage"
      [ "$FAILED" = 0 ] || { print_summary "$start"; exit 1; }
    done
    print_summary "$start"
    ;;
esac
