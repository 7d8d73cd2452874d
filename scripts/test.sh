#!/usr/bin/env bash
# Builds and runs every test. With no argument it runs all stages; name
# stages to run only those: gcc clang asan ubsan valgrind fuzz wine
# It installs the Debian packages of the stages it runs, and no others.
# FUZZ_SECONDS (default 60) bounds each fuzz target's run.
set -euo pipefail
cd "$(dirname "$0")/.."

stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=(gcc clang asan ubsan valgrind fuzz wine)

# The Debian packages of each stage. The test suites run xorriso, bsdtar
# (libarchive-tools) and python3 to make and read disc images, and ImageMagick
# and Pillow as BMP writers of their own; the sanitizers and libFuzzer link
# clang's runtime (libclang-rt-dev); the asan and ubsan builds leave out the
# benchmarks. valgrind and wine build only vard and mkdisc with g++; wine
# also cross-builds the Windows program and runs it on an image by xorriso.
suite_tools="libgtest-dev xorriso libarchive-tools python3 imagemagick python3-pil"
declare -A packages=(
  [gcc]="cmake ninja-build g++ libbenchmark-dev $suite_tools"
  [clang]="cmake ninja-build clang libbenchmark-dev $suite_tools"
  [asan]="cmake ninja-build clang libclang-rt-dev $suite_tools"
  [ubsan]="cmake ninja-build clang libclang-rt-dev $suite_tools"
  [valgrind]="cmake ninja-build g++ valgrind"
  [fuzz]="cmake ninja-build clang libclang-rt-dev"
  [wine]="cmake ninja-build g++ g++-mingw-w64-x86-64 wine wine64 python3 xorriso"
)
needed=()
for stage in "${stages[@]}"; do
  [ -n "${packages[$stage]:-}" ] || { echo "unknown stage: $stage" >&2; exit 2; }
  read -ra stage_packages <<<"${packages[$stage]}"
  needed+=("${stage_packages[@]}")
done
# One install for all the stages asked for, each package named once.
mapfile -t needed < <(printf '%s\n' "${needed[@]}" | sort -u)
scripts/deps.sh "${needed[@]}"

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

# The tool under valgrind's memcheck: a complete run over the sample disc and
# one over a disc cut short, each must end without a memory error or leak.
valgrind_checks() {
  cmake --preset default >/dev/null
  cmake --build --preset default --target vard mkdisc
  local work status=0
  work=$(mktemp -d)
  build/default/mkdisc/mkdisc "$work/disc" >/dev/null
  mkdir -p "$work/cut/OLM" "$work/out"
  cp "$work/disc/OLM/"*.BIN "$work/cut/OLM/"
  truncate -s 1000000 "$work/cut/OLM/FGTGRAPH.BIN"
  for disc in disc cut; do
    echo "-- vard under valgrind on the $disc disc"
    (cd "$work/out" && VARD_DRIVE_Q="$work/$disc" valgrind -q --error-exitcode=99 --leak-check=full \
      --errors-for-leak-kinds=definite,indirect "$OLDPWD/build/default/vard" q >/dev/null) || status=$?
    # The cut disc ends with status 1 (a data error); anything else is a fault.
    case "$disc:$status" in disc:0|cut:1) status=0 ;; *) echo "valgrind run on the $disc disc: status $status" >&2; break ;; esac
  done
  rm -rf "$work"
  return $status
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
