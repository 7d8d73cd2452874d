#!/usr/bin/env bash
# Builds and runs every test. With no argument it runs all stages; name
# stages to run only those: gcc clang asan ubsan valgrind fuzz wine
# It installs the Debian packages of the stages it runs, and no others.
# FUZZ_SECONDS (default 60) bounds each fuzz target's run.
set -euo pipefail
cd "$(dirname "$0")/.."

stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=(gcc clang asan ubsan valgrind fuzz wine)
for stage in "${stages[@]}"; do
  case "$stage" in
    gcc | clang | asan | ubsan | valgrind | fuzz | wine) ;;
    *) echo "unknown stage: $stage" >&2; exit 2 ;;
  esac
done

# The Debian packages of the stages asked for (their lists are in
# scripts/deps.sh), in one install; the source packages that the builds
# compile; and the npm packages of the tests (scripts/npm), where npm is there.
scripts/deps.sh --stage "${stages[@]}"
scripts/deps.sh --sources
chdman_zstd=$(scripts/deps.sh --npm)
if [ -n "$chdman_zstd" ]; then export VARD_CHDMAN_ZSTD=$chdman_zstd; fi

preset() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1"
  ctest --preset "$1"
}

# Each libFuzzer target for a bounded time, from its committed seeds; any
# finding fails the stage and is left in build/fuzz-findings/ to become a
# corpus file and a test.
fuzz() {
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz
  local findings="$PWD/build/fuzz-findings"
  mkdir -p "$findings"
  for target in build/fuzz/fuzz/fuzz_*; do
    local name=${target##*/fuzz_}
    local work
    work=$(mktemp -d)
    echo "-- fuzzing $name for ${FUZZ_SECONDS:-60} s"
    if ! "$PWD/$target" -max_total_time="${FUZZ_SECONDS:-60}" -max_len=160000 -timeout=20 -rss_limit_mb=4096 \
        -print_final_stats=1 -artifact_prefix="$findings/$name-" "$work" "$PWD/fuzz/$name/corpus" >"$work.log" 2>&1; then
      tail -n 60 "$work.log"
      echo "fuzz target $name found a fault; see $findings" >&2
      return 1
    fi
    grep -E '^stat::number_of_executed_units|^Done' "$work.log" || true
    rm -rf "$work" "$work.log"
  done
}

# The Windows build VARD.EXE under Wine, against the Linux build on the same
# sample disc: see tests/wine/check.py.
wine_checks() {
  cmake --preset default >/dev/null
  cmake --build --preset default --target vard vardpack mkdisc
  cmake --preset windows >/dev/null
  cmake --build --preset windows
  local disc status=0
  disc=$(mktemp -d)
  build/default/mkdisc/mkdisc "$disc"
  python3 tests/wine/check.py --exe build/windows/VARD.EXE --vard build/default/vard --disc "$disc" \
    --vardpack-exe build/windows/vardpack/VARDPACK.EXE --vardpack build/default/vardpack/vardpack || status=$?
  rm -rf "$disc"
  return $status
}

# vard and vardpack under valgrind's memcheck: see tests/valgrind/check.sh.
valgrind_checks() {
  cmake --preset default >/dev/null
  cmake --build --preset default --target vard vardpack mkdisc
  tests/valgrind/check.sh build/default
}

for stage in "${stages[@]}"; do
  echo "== $stage"
  case "$stage" in
    gcc) preset default ;;
    clang) preset clang ;;
    asan) ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 preset asan ;;
    ubsan) UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 preset ubsan ;;
    fuzz) fuzz ;;
    wine) wine_checks ;;
    valgrind) valgrind_checks ;;
    *) echo "unknown stage: $stage" >&2; exit 2 ;;
  esac
done
echo "all stages passed: ${stages[*]}"
