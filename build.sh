#!/usr/bin/env bash
# One entry point for building and testing kv2wav on a fresh Debian machine.
#   ./build.sh          build the library and the tool, render an example
#   ./build.sh test     build everything and run the whole test suite
#   ./build.sh asan     the test suite under ASan + UBSan alone
#   ./build.sh tsan     the thread tests under ThreadSanitizer alone
#   ./build.sh fuzz     the fuzz targets alone (KV2WAV_FUZZ_SECONDS, default 120)
#   ./build.sh windows  the 32-bit Windows DLLs: cross build, tables, wine tests
#   ./build.sh python   the Python package: install into build/venv, pytest
#   ./build.sh web      the browser editor into build/web (webtest: its tests)
# KV2WAV_JOBS limits the parallel jobs (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
JOBS=${KV2WAV_JOBS:-$(nproc 2>/dev/null || echo 2)}

# Debian packages the build needs; installed only when missing.
NATIVE_PKGS=(cmake ninja-build g++ googletest libgtest-dev libbenchmark-dev clang-format pkg-config
  libsndfile1-dev nlohmann-json3-dev libcli11-dev libsamplerate0-dev libebur128-dev nettle-dev python3)

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

need_pkgs() {
  local missing=()
  for p in "$@"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "== installing ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  fi
}

build_native() {
  need_pkgs "${NATIVE_PKGS[@]}"
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV2WAV_WERROR=ON
  cmake --build build/release -j "$JOBS"
}

test_native() {
  ctest --test-dir build/release --output-on-failure -j "$JOBS"
}

check_format() {
  echo "== format check"
  git ls-files -- '*.cpp' '*.h' '*.c' | xargs -r clang-format --dry-run -Werror
}

# The whole native test suite again under AddressSanitizer (leaks included)
# and UndefinedBehaviorSanitizer; any report fails the run.
test_asan() {
  need_pkgs "${NATIVE_PKGS[@]}"
  echo "== sanitizer build (ASan + UBSan)"
  cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV2WAV_WERROR=ON \
    -DKV2WAV_SANITIZE=ON -DKV2WAV_BENCH=OFF
  cmake --build build/sanitize -j "$JOBS"
  ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build/sanitize --output-on-failure -j "$JOBS"
}

# The tests of host threads (ctest label "threads") under ThreadSanitizer,
# built with clang into build/tsan; any report fails the run.
test_tsan() {
  local start=$SECONDS
  need_pkgs "${NATIVE_PKGS[@]}" clang libclang-rt-dev
  echo "== ThreadSanitizer build of the thread tests"
  # Warnings are the GCC builds' concern; clang's own set differs.
  cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV2WAV_WERROR=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKV2WAV_TSAN=ON -DKV2WAV_BENCH=OFF \
    -DKV2WAV_CLI=OFF
  cmake --build build/tsan -j "$JOBS" --target test_threads
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build/tsan --output-on-failure -L threads
  echo "== ThreadSanitizer stage passed in $((SECONDS - start)) s"
}

# Cross compiler and wine for the Windows stage; wine32 needs the i386
# architecture.
WINDOWS_PKGS=(cmake ninja-build g++-mingw-w64-i686 wine wine32:i386)

# kv2wav.dll and kv2wav16.dll cross-built for 32-bit x86 into build/mingw
# (the build fails when their export or import tables differ), every compile
# checked for SSE2 doubles without contraction, then the wine tests and the
# cross-check of the portable sine.
windows_stage() {
  local start=$SECONDS
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "== adding the i386 architecture for wine32"
    as_root dpkg --add-architecture i386
  fi
  need_pkgs "${WINDOWS_PKGS[@]}"
  echo "== Windows cross build (i686, mingw-w64) into build/mingw"
  cmake -S . -B build/mingw -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV2WAV_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake
  cmake --build build/mingw -j "$JOBS"
  local unsafe
  unsafe=$(grep -o '"file": "[^"]*"\|"command": "[^"]*"' build/mingw/compile_commands.json |
    awk '/^"command"/ && (!/ -msse2 / || !/ -mfpmath=sse / || !/ -ffp-contract=off /) { bad = 1 }
         /^"file"/ { if (bad) print $2; bad = 0 }')
  if [ -n "$unsafe" ]; then
    echo "windows: compiled without -msse2 -mfpmath=sse -ffp-contract=off: $unsafe" >&2
    exit 1
  fi
  echo "every compile of build/mingw uses -msse2 -mfpmath=sse -ffp-contract=off"
  windows/check_tables.sh i686-w64-mingw32-objdump build/mingw/src/api/kv2wav.dll \
    build/mingw/legacy/kv2wav16.dll
  tests/windows/wine_test.sh build/mingw
  tests/windows/sine_check.sh
  echo "== Windows stage passed in $((SECONDS - start)) s"
}

# The libFuzzer targets (fuzz/, built with clang) under ASan + UBSan for a
# bounded time, seeded with the test presets, the examples and the earlier
# findings. A finding fails the run; its input lands in build/fuzz/artifacts/.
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

test_fuzz() {
  need_pkgs "${NATIVE_PKGS[@]}" "${FUZZ_PKGS[@]}"
  local dir=build/fuzz
  cmake -S fuzz -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  cmake --build "$dir" -j "$JOBS" --target fuzz_preset_file fuzz_preset_json fuzz_midi make_seeds
  rm -rf "$dir/seeds"
  "$dir/make_seeds" "$dir/seeds/preset" "$dir/seeds/json"
  cp examples/*.json "$dir/seeds/json/"
  python3 tests/cli/make_midi.py "$dir/seeds/midi"
  mkdir -p "$dir/corpus/preset" "$dir/corpus/json" "$dir/corpus/midi" "$dir/artifacts"
  local findings=tests/robustness/fixtures
  run_fuzzer "$dir" fuzz_preset_file $((FUZZ_SECONDS * 2 / 3)) "$dir/corpus/preset" \
    "$dir/seeds/preset" $([ -d $findings/preset ] && echo $findings/preset)
  run_fuzzer "$dir" fuzz_preset_json $((FUZZ_SECONDS / 6)) "$dir/corpus/json" \
    "$dir/seeds/json" $findings/json
  run_fuzzer "$dir" fuzz_midi $((FUZZ_SECONDS / 6)) "$dir/corpus/midi" "$dir/seeds/midi"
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
# release build's tool, examples and golden presets.
python_stage() {
  local start=$SECONDS
  need_pkgs "${NATIVE_PKGS[@]}" "${PYTHON_PKGS[@]}"
  [ -x build/release/cli/kv2wav ] || build_native
  cmake --build build/release -j "$JOBS" --target write_golden
  local python
  python=$(debian_python)
  echo "== Python package into build/venv ($python)"
  rm -rf build/venv
  "$python" -m venv --system-site-packages build/venv
  KV2WAV_JOBS=$JOBS build/venv/bin/python -m pip install --no-index --no-build-isolation \
    --quiet ./python
  rm -rf build/python-test
  build/release/tests/render/write_golden build/python-test/golden
  (cd build/python-test && KV2WAV_BUILD="$ROOT/build/release" KV2WAV_GOLDEN="$PWD/golden" \
    "$ROOT/build/venv/bin/python" -m pytest -p no:cacheprovider -q "$ROOT/python/tests")
  echo "== Python stage passed in $((SECONDS - start)) s"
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

main_job() {
  build_native
  build/release/cli/kv2wav render build/release/examples/acid_bass.syn -o build/release/acid_bass.wav
}

test_all() {
  build_native
  test_native
  check_format
  python_stage
  local start=$SECONDS
  stage_web
  stage_webtest
  echo "== web stage passed in $((SECONDS - start)) s"
  test_asan
  test_tsan
  test_fuzz
  windows_stage
  echo "== all tests passed"
}

case "${1:-main}" in
  main) main_job ;;
  test) test_all ;;
  asan) test_asan ;;
  tsan) test_tsan ;;
  fuzz) test_fuzz ;;
  windows) windows_stage ;;
  python) python_stage ;;
  web) stage_web ;;
  webtest) stage_webtest ;;
  *) echo "usage: $0 [main|test|asan|tsan|fuzz|windows|python|web|webtest]" >&2; exit 2 ;;
esac
