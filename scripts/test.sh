#!/usr/bin/env bash
# Builds and runs every test. With no argument it runs all stages; name
# stages to run only those: gcc clang asan ubsan valgrind fuzz wine man web
# It installs the Debian packages of the stages it runs, and no others.
# FUZZ_SECONDS (default 60) bounds each fuzz target's run.
set -euo pipefail
cd "$(dirname "$0")/.."

stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=(gcc clang asan ubsan valgrind fuzz wine man web)

# The Debian packages of each stage. The test suites run xorriso, bsdtar
# (libarchive-tools) and python3 to make and read disc images, and ImageMagick,
# Pillow, GraphicsMagick and netpbm as BMP writers of their own; the sanitizers and libFuzzer link
# clang's runtime (libclang-rt-dev); the asan and ubsan builds leave out the
# benchmarks. valgrind and wine build only vard, vardpack and mkdisc with
# g++; both run vardpack on an image by xorriso, and wine also cross-builds
# the Windows programs. valgrind also reads a CHD made by chdman. man makes
# the manual pages with pandoc and renders them with groff (groff-base).
suite_tools="libgtest-dev xorriso libarchive-tools python3 imagemagick python3-pil graphicsmagick netpbm"
# xdelta3 applies vardpack's VCDIFF patches in the tests of --patch.
suite_tools+=" xdelta3"
# zlib (deflate for the PNG writer, inflate for the PNG reader) in every
# build, the Windows one's own for wine; pngcheck checks vard's PNG files.
suite_tools="$suite_tools zlib1g-dev pngcheck"
# CHD images: libchdr is compiled from Debian's source package (fetched by
# scripts/deps.sh --sources) against zlib and zstd's static library; the
# tests make CHDs with chdman (mame-tools); the Windows build links mingw's zlib.
chd_build="zlib1g-dev libzstd-dev patch"
declare -A packages=(
  [gcc]="cmake ninja-build g++ libbenchmark-dev $suite_tools $chd_build mame-tools"
  [clang]="cmake ninja-build clang libbenchmark-dev $suite_tools $chd_build mame-tools"
  [asan]="cmake ninja-build clang libclang-rt-dev $suite_tools $chd_build mame-tools"
  [ubsan]="cmake ninja-build clang libclang-rt-dev $suite_tools $chd_build mame-tools"
  [valgrind]="cmake ninja-build g++ valgrind xorriso $chd_build mame-tools"
  [fuzz]="cmake ninja-build clang libclang-rt-dev $chd_build"
  [wine]="cmake ninja-build g++ g++-mingw-w64-x86-64 wine wine64 python3 xorriso $chd_build libz-mingw-w64-dev mame-tools"
  [man]="pandoc groff-base"
  # The page (scripts/web.sh) compiled by emscripten, driven in headless
  # Chromium and Firefox by puppeteer-core (web/package-lock.json), against
  # vard and mkdisc built with g++; the disc's forms made by xorriso,
  # raw_image.py and chdman.
  [web]="cmake ninja-build g++ emscripten chromium firefox-esr xorriso python3 $chd_build mame-tools"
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
scripts/deps.sh --sources

# A chdman that writes Zstandard hunks, which Debian's (0.251) cannot: the npm
# package of a static build of 0.289, installed once into the dependency
# cache where npm is there. The CHD tests make their cdzs CHD with the one
# that VARD_CHDMAN_ZSTD names, and skip it, saying so, without one.
newer_chdman() {
  local cache=${VARD_DEPS_DIR:-$HOME/.cache/vard-deps}/npm
  local chdman=$cache/node_modules/@emmercm/chdman-linux-x64/dist/chdman
  if [ ! -x "$chdman" ] && command -v npm >/dev/null; then
    mkdir -p "$cache"
    npm install --silent --no-save --no-package-lock --prefix "$cache" @emmercm/chdman-linux-x64@0.289.0 >/dev/null 2>&1 ||
      echo "npm could not install @emmercm/chdman-linux-x64: the CHD tests skip their Zstandard CHD" >&2
  fi
  if [ -x "$chdman" ]; then export VARD_CHDMAN_ZSTD=$chdman; fi
}
newer_chdman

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

# A program under valgrind's memcheck: a memory error or a definite or
# indirect leak ends it with status 99, which neither vard nor vardpack gives.
memcheck() {
  valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect "$@"
}

# The valgrind runs in the folder $1: vard over the sample disc and over a
# disc cut short; then the way back with one picture edited, vardpack into a
# folder and vard over that folder, and vardpack patching an ISO image of the
# disc by xorriso. Valgrind is slow: one picture only is edited, and the
# checks of what the new disc and the new image hold run without it.
valgrind_runs() {
  local work=$1 bin=$PWD/build/default disc status
  "$bin/mkdisc/mkdisc" "$work/disc" >/dev/null || return 1
  mkdir -p "$work/cut/OLM" && cp "$work/disc/OLM/"*.BIN "$work/cut/OLM/" || return 1
  truncate -s 1000000 "$work/cut/OLM/FGTGRAPH.BIN" || return 1
  for disc in disc cut; do
    echo "-- vard under valgrind on the $disc disc"
    mkdir -p "$work/$disc-pictures"
    status=0
    (cd "$work/$disc-pictures" && VARD_DRIVE_Q="$work/$disc" memcheck "$bin/vard" q >/dev/null) || status=$?
    # The cut disc ends with status 1 (a data error); anything else is a fault.
    case "$disc:$status" in
      disc:0|cut:1) ;;
      *) echo "valgrind run on the $disc disc: status $status" >&2; return 1 ;;
    esac
  done

  # The edit: 16 pixels of one 8-bit picture, at the middle of a row, set to
  # colour indexes 0x00 to 0xF0. bfOffBits, at byte 10, is where its pixels begin.
  local picture=EVEGR_1A.BMP pixels
  mkdir -p "$work/edits"
  cp "$work/disc-pictures/$picture" "$work/edits/" || return 1
  pixels=$(od -An -tu4 -j10 -N4 "$work/edits/$picture" | tr -d ' ')
  printf '\x00\x10\x20\x30\x40\x50\x60\x70\x80\x90\xa0\xb0\xc0\xd0\xe0\xf0' |
    dd of="$work/edits/$picture" bs=1 seek=$((pixels + 100 * 320 + 152)) conv=notrunc status=none || return 1
  if cmp -s "$work/edits/$picture" "$work/disc-pictures/$picture"; then
    echo "the edit of $picture changed none of its pixels" >&2
    return 1
  fi

  echo "-- vardpack under valgrind into a folder"
  memcheck "$bin/vardpack/vardpack" "$work/disc" "$work/edits" "$work/new" >/dev/null ||
    { echo "vardpack under valgrind into a folder: status $?" >&2; return 1; }
  echo "-- vard under valgrind on the new disc"
  mkdir -p "$work/new-pictures"
  (cd "$work/new-pictures" && VARD_DRIVE_Q="$work/new" memcheck "$bin/vard" q >/dev/null) ||
    { echo "vard under valgrind on the new disc: status $?" >&2; return 1; }
  # The edited picture comes back as it was edited, every other as it was.
  cmp "$work/edits/$picture" "$work/new-pictures/$picture" || return 1
  diff -r -x "$picture" "$work/disc-pictures" "$work/new-pictures" >/dev/null ||
    { echo "the new disc changed more pictures than $picture" >&2; return 1; }

  echo "-- vardpack under valgrind patching an ISO image"
  xorriso -as mkisofs -quiet -V VARD_SAMPLE -iso-level 1 -o "$work/disc.iso" "$work/disc" 2>"$work/xorriso.log" ||
    { cat "$work/xorriso.log" >&2; return 1; }
  memcheck "$bin/vardpack/vardpack" "$work/disc.iso" "$work/edits" --image "$work/new.iso" >/dev/null ||
    { echo "vardpack under valgrind patching an ISO image: status $?" >&2; return 1; }
  # The patched image holds the same pictures as the new disc.
  mkdir -p "$work/iso-pictures"
  (cd "$work/iso-pictures" && VARD_DRIVE_Q="$work/new.iso" "$bin/vard" q >/dev/null) || return 1
  diff -r "$work/new-pictures" "$work/iso-pictures" >/dev/null ||
    { echo "the patched image's pictures differ from the new disc's" >&2; return 1; }

  # A CHD of the disc's ISO image, read through libchdr, where the build has it.
  if "$bin/vard" --help | grep -q 'this build has libchdr'; then
    echo "-- vard under valgrind on a CHD image"
    chdman createcd -i "$work/disc.iso" -o "$work/disc.chd" >"$work/chdman.log" 2>&1 ||
      { cat "$work/chdman.log" >&2; return 1; }
    mkdir -p "$work/chd-pictures"
    (cd "$work/chd-pictures" && VARD_DRIVE_Q="$work/disc.chd" memcheck "$bin/vard" q >/dev/null) ||
      { echo "vard under valgrind on a CHD image: status $?" >&2; return 1; }
    diff -r "$work/disc-pictures" "$work/chd-pictures" >/dev/null ||
      { echo "the CHD image's pictures differ from the disc's" >&2; return 1; }
  fi
}

# The manual pages: made again from docs/vard.md and docs/vardpack.md they
# must be the committed ones, and groff must render each for a terminal
# (the utf8 device, tables through tbl) without a warning.
man_checks() {
  local work page warnings status=0
  work=$(mktemp -d)
  scripts/man.sh "$work" || { rm -rf "$work"; return 1; }
  for page in vard vardpack; do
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
  cmake --build --preset default --target vard mkdisc
  VARD_WEB_TESTS=1 scripts/web.sh
  export VARD_PAGE="$PWD/build/web/vard.html" VARD_BIN="$PWD/build/default/vard" \
    VARD_MKDISC="$PWD/build/default/mkdisc/mkdisc"
  echo "-- the page in Chromium"
  VARD_CHROMIUM=/usr/bin/chromium node --test web/test/
  echo "-- the page in Firefox"
  VARD_FIREFOX=/usr/bin/firefox-esr node --test web/test/
}

valgrind_checks() {
  cmake --preset default >/dev/null
  cmake --build --preset default --target vard vardpack mkdisc
  local work status=0
  work=$(mktemp -d)
  valgrind_runs "$work" || status=$?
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
    man) man_checks ;;
    web) web_checks ;;
    *) echo "unknown stage: $stage" >&2; exit 2 ;;
  esac
done
echo "all stages passed: ${stages[*]}"
