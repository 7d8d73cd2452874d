#!/usr/bin/env bash
# Builds and runs every test. With no argument it runs all stages; name
# stages to run only those: gcc clang asan ubsan
set -euo pipefail
cd "$(dirname "$0")/.."

stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=(gcc clang asan ubsan)

scripts/deps.sh cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libbenchmark-dev

preset() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1"
  ctest --preset "$1"
}

for stage in "${stages[@]}"; do
  echo "== $stage"
  case "$stage" in
    gcc) preset default ;;
    clang) preset clang ;;
    asan) ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 preset asan ;;
    ubsan) UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 preset ubsan ;;
    *) echo "unknown stage: $stage" >&2; exit 2 ;;
  esac
done
echo "all stages passed: ${stages[*]}"
