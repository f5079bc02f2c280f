#!/usr/bin/env bash
# One entry point for building and testing kv2wav on a fresh Debian machine.
#   ./build.sh          build the library and the tool, render an example
#   ./build.sh test     build everything and run the whole test suite
#   ./build.sh asan     the test suite under ASan + UBSan alone
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
JOBS=$(nproc 2>/dev/null || echo 2)

# Debian packages the build needs; installed only when missing.
NATIVE_PKGS=(cmake ninja-build g++ googletest libgtest-dev libbenchmark-dev clang-format pkg-config
  libsndfile1-dev nlohmann-json3-dev libcli11-dev)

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

main_job() {
  build_native
  build/release/cli/kv2wav render build/release/examples/acid_bass.syn -o build/release/acid_bass.wav
}

test_all() {
  build_native
  test_native
  check_format
  test_asan
  echo "== all tests passed"
}

case "${1:-main}" in
  main) main_job ;;
  test) test_all ;;
  asan) test_asan ;;
  *) echo "usage: $0 [main|test|asan]" >&2; exit 2 ;;
esac
