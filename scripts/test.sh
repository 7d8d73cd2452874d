#!/usr/bin/env bash
# Builds and runs every test. With no argument it runs all stages; name
# stages to run only those: gcc clang asan ubsan valgrind fuzz wine man web
# It installs the Debian packages of the stages it runs, and no others.
# FUZZ_SECONDS (default 60) bounds each fuzz target's run.
set -euo pipefail
cd "$(dirname "$0")/.."

stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=(gcc clang asan ubsan valgrind fuzz wine man web)
for stage in "${stages[@]}"; do
  case "$stage" in
    gcc | clang | asan | ubsan | valgrind | fuzz | wine | man | web) ;;
    *) echo "unknown stage: $stage" >&2; exit 2 ;;
  esac
done

# The Debian packages of the stages asked for (their lists are in
# scripts/deps.sh), in one install; the source packages that the builds
# compile; and the npm packages of the tests (scripts/npm), where npm is there.
started=$SECONDS
scripts/deps.sh --stage "${stages[@]}"
scripts/deps.sh --sources
chdman_zstd=$(scripts/deps.sh --npm)
if [ -n "$chdman_zstd" ]; then export VARD_CHDMAN_ZSTD=$chdman_zstd; fi
echo "== installs done in $((SECONDS - started)) s"

preset() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1"
  ctest --preset "$1"
}

# One libFuzzer target for a bounded time, from its committed seeds; a
# finding is left in $2 (build/fuzz-findings/) to become a corpus file and a
# test. Its lines are printed when it ends, so that the lines of targets that
# run side by side do not mix.
fuzz_one() {
  local target=$1 findings=$2 name=${1##*/fuzz_} work
  work=$(mktemp -d)
  if ! "$PWD/$target" -max_total_time="${FUZZ_SECONDS:-60}" -max_len=160000 -timeout=20 -rss_limit_mb=4096 \
      -print_final_stats=1 -artifact_prefix="$findings/$name-" "$work" "$PWD/fuzz/$name/corpus" >"$work.log" 2>&1; then
    echo "-- fuzzed $name for ${FUZZ_SECONDS:-60} s"
    tail -n 60 "$work.log"
    echo "fuzz target $name found a fault; see $findings" >&2
    return 1
  fi
  echo "-- fuzzed $name for ${FUZZ_SECONDS:-60} s"
  grep -E '^stat::number_of_executed_units|^Done' "$work.log" || true
  rm -rf "$work" "$work.log"
}

# Every fuzz target, as many at a time as there are processors to run on
# (each fuzzes on one), so that each still has its FUZZ_SECONDS of a
# processor; any finding fails the stage once all have ended.
fuzz() {
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz
  local findings="$PWD/build/fuzz-findings" parallel running=0 failed=0 target
  mkdir -p "$findings"
  parallel=$(nproc)
  for target in build/fuzz/fuzz/fuzz_*; do
    if [ $running -ge "$parallel" ]; then
      wait -n || failed=1
      running=$((running - 1))
    fi
    fuzz_one "$target" "$findings" &
    running=$((running + 1))
  done
  while [ $running -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
  done
  return $failed
}

# The Windows builds VARD.EXE, VARDPACK.EXE and VARDPATCH.EXE under Wine,
# against the Linux builds on the same sample disc: see tests/wine/check.py.
wine_checks() {
  cmake --preset default >/dev/null
  cmake --build --preset default --target vard vardpack vardpatch mkdisc
  cmake --preset windows >/dev/null
  cmake --build --preset windows
  local disc status=0
  disc=$(mktemp -d)
  build/default/mkdisc/mkdisc "$disc"
  python3 tests/wine/check.py --exe build/windows/VARD.EXE --vard build/default/vard --disc "$disc" \
    --vardpack-exe build/windows/vardpack/VARDPACK.EXE --vardpack build/default/vardpack/vardpack \
    --vardpatch-exe build/windows/vardpatch/VARDPATCH.EXE --vardpatch build/default/vardpatch/vardpatch || status=$?
  rm -rf "$disc"
  return $status
}

# The manual pages: made again from docs/vard.md, docs/vardpack.md and
# docs/vardpatch.md they must be the committed ones, and groff must render
# each for a terminal (the utf8 device, tables through tbl) without a
# warning.
man_checks() {
  local work page warnings status=0
  work=$(mktemp -d)
  scripts/man.sh "$work" || { rm -rf "$work"; return 1; }
  for page in vard vardpack vardpatch; do
    echo "-- man/$page.1"
    if ! cmp -s "$work/$page.1" "man/$page.1"; then
      echo "man/$page.1 is not what scripts/man.sh makes of docs/$page.md; run scripts/man.sh and commit it" >&2
      diff -u "man/$page.1" "$work/$page.1" | head -n 40 >&2 || true
      status=1
    fi
    warnings=$(groff -Tutf8 -t -man -ww -z "man/$page.1" 2>&1) || status=1
    if [ -n "$warnings" ]; then
      printf 'groff warns of man/%s.1:\n%s\n' "$page" "$warnings" >&2
      status=1
    fi
  done
  rm -rf "$work"
  return $status
}

# The page's tests (web/test/) in headless Chromium and then in Firefox, on
# the sample disc in its forms, against the vard built here.
web_checks() {
  command -v npm >/dev/null || scripts/deps.sh nodejs npm
  cmake --preset default >/dev/null
  cmake --build --preset default --target vard vardpack vardpatch mkdisc
  VARD_WEB_TESTS=1 scripts/web.sh
  export VARD_PAGE="$PWD/build/web/vard.html" VARD_BIN="$PWD/build/default/vard" \
    VARD_PACK="$PWD/build/default/vardpack/vardpack" VARD_PATCH="$PWD/build/default/vardpatch/vardpatch" \
    VARD_MKDISC="$PWD/build/default/mkdisc/mkdisc"
  echo "-- the page in Chromium"
  VARD_CHROMIUM=/usr/bin/chromium node --test web/test/
  echo "-- the page in Firefox"
  VARD_FIREFOX=/usr/bin/firefox-esr node --test web/test/
}

# vard and vardpack under valgrind's memcheck: see tests/valgrind/check.sh.
valgrind_checks() {
  cmake --preset default >/dev/null
  cmake --build --preset default --target vard vardpack mkdisc
  tests/valgrind/check.sh build/default
}

for stage in "${stages[@]}"; do
  echo "== $stage"
  started=$SECONDS
  case "$stage" in
    gcc) preset default ;;
    clang) preset clang ;;
    asan) ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 preset asan ;;
    ubsan) UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 preset ubsan ;;
    fuzz) fuzz ;;
    wine) wine_checks ;;
    valgrind) valgrind_checks ;;
    man) man_checks ;;
    web) web_checks ;;
    *) echo "unknown stage: $stage" >&2; exit 2 ;;
  esac
  echo "== $stage passed in $((SECONDS - started)) s"
done
echo "all stages passed: ${stages[*]}"
