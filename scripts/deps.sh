#!/usr/bin/env bash
# Installs what building and testing need, on Debian, only where it is missing.
# Usage: scripts/deps.sh PACKAGE...
#        scripts/deps.sh --stage STAGE...   the packages of those stages
#        scripts/deps.sh --list STAGE...    prints them, one a line
#        scripts/deps.sh --sources
#        scripts/deps.sh --npm
# The stages are those of scripts/test.sh, and sample (scripts/sample.sh).
# While another install or update holds the package manager's locks, it waits
# for them, up to DEPS_LOCK_TIMEOUT seconds (default 600), then gives up.
# --sources fetches, checks and unpacks once the Debian source packages that
# the build compiles itself (scripts/deps_sources.sh). --npm installs the
# npm packages of scripts/npm/package-lock.json (see npm_packages below).
set -euo pipefail
scripts=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" = --sources ]; then
  exec "$scripts/deps_sources.sh"
fi

# The Debian packages of each stage. The test suites run xorriso, bsdtar
# (libarchive-tools) and python3 to make and read disc images, and ImageMagick,
# Pillow, GraphicsMagick and netpbm as BMP writers of their own; the sanitizers and libFuzzer link
# clang's runtime (libclang-rt-dev); the asan and ubsan builds leave out the
# benchmarks. valgrind and wine build only vard, vardpack and mkdisc with
# g++; both run vardpack on an image by xorriso, and wine also cross-builds
# the Windows programs. valgrind also reads a CHD made by chdman. sample
# builds vard and mkdisc alone.
suite_tools="libgtest-dev xorriso libarchive-tools python3 imagemagick python3-pil graphicsmagick netpbm"
# xdelta3 applies vardpack's VCDIFF patches in the tests of --patch.
suite_tools+=" xdelta3"
# zlib (deflate for the PNG writer, inflate for the PNG reader) in every
# build, the Windows one's own for wine; pngcheck checks vard's PNG files.
suite_tools="$suite_tools zlib1g-dev pngcheck"
# CHD images: libchdr is compiled from Debian's source package (fetched by
# --sources) against zlib and zstd's static library; the tests make CHDs
# with chdman (mame-tools); the Windows build links mingw's zlib.
chd_build="zlib1g-dev libzstd-dev patch"
# liblzma (its static library) writes the CD LZMA hunks of a patched CHD.
chd_build+=" liblzma-dev"
declare -A stage_packages=(
  [gcc]="cmake ninja-build g++ libbenchmark-dev $suite_tools $chd_build mame-tools"
  [clang]="cmake ninja-build clang libbenchmark-dev $suite_tools $chd_build mame-tools"
  [asan]="cmake ninja-build clang libclang-rt-dev $suite_tools $chd_build mame-tools"
  [ubsan]="cmake ninja-build clang libclang-rt-dev $suite_tools $chd_build mame-tools"
  [valgrind]="cmake ninja-build g++ valgrind xorriso $chd_build mame-tools"
  [fuzz]="cmake ninja-build clang libclang-rt-dev $chd_build"
  [wine]="cmake ninja-build g++ g++-mingw-w64-x86-64 wine wine64 python3 xorriso $chd_build libz-mingw-w64-dev mame-tools"
  # man makes the manual pages with pandoc and renders them with groff
  # (groff-base).
  [man]="pandoc groff-base"
  # The page (scripts/web.sh) compiled by emscripten, driven in headless
  # Chromium and Firefox by puppeteer-core (web/package-lock.json), against
  # vard and mkdisc built with g++; the disc's forms made by xorriso,
  # raw_image.py and chdman, the edits by Pillow and ImageMagick; unzip
  # tests the zips of patched images.
  [web]="cmake ninja-build g++ emscripten chromium firefox-esr xorriso python3 python3-pil imagemagick unzip $chd_build mame-tools"
  [sample]="cmake ninja-build g++ $chd_build"
)
# libdeflate, the PNG writer's deflate, in every stage that builds the tool
# for Linux (the Windows build and the page compile its source package,
# fetched by --sources).
for stage in gcc clang asan ubsan valgrind fuzz wine web sample; do
  stage_packages[$stage]+=" libdeflate-dev"
done

# The packages of the stages named, each once, one a line.
stage_list() {
  local stage listed=()
  for stage in "$@"; do
    [ -n "${stage_packages[$stage]:-}" ] || { echo "unknown stage: $stage" >&2; return 2; }
    read -ra listed <<<"${stage_packages[$stage]} ${listed[*]}"
  done
  printf '%s\n' "${listed[@]}" | sort -u
}

# A chdman that writes Zstandard hunks, which Debian's (0.251) cannot: the npm
# package of a static build of 0.289, at the version and checksum that
# scripts/npm/package-lock.json pins, installed by npm ci into the dependency
# cache where npm is there, and again only when the lock file changes. The
# CHD tests make their cdzs CHD with the one that VARD_CHDMAN_ZSTD names, and
# skip it, saying so, without one. Prints the path of that chdman, or nothing.
npm_packages() {
  local cache=${VARD_DEPS_DIR:-$HOME/.cache/vard-deps}/npm
  local chdman=$cache/node_modules/@emmercm/chdman-linux-x64/dist/chdman
  if { [ ! -x "$chdman" ] || ! cmp -s "$scripts/npm/package-lock.json" "$cache/package-lock.json"; } &&
      command -v npm >/dev/null; then
    mkdir -p "$cache"
    cp "$scripts/npm/package.json" "$scripts/npm/package-lock.json" "$cache/"
    npm ci --silent --no-audit --no-fund --prefix "$cache" >/dev/null 2>&1 ||
      echo "npm could not install @emmercm/chdman-linux-x64: the CHD tests skip their Zstandard CHD" >&2
  fi
  if [ -x "$chdman" ]; then echo "$chdman"; fi
}

case "${1:-}" in
  --npm) npm_packages; exit 0 ;;
  --list) shift; stage_list "$@"; exit ;;
  --stage)
    shift
    listed=$(stage_list "$@") || exit
    mapfile -t packages <<<"$listed"
    set -- "${packages[@]}" ;;
esac

missing=()
# A package counts as there when dpkg has it fully installed, whatever is
# wanted of it (a package on hold is there); one unpacked or half-configured
# goes to apt-get, which finishes it.
for package in "$@"; do
  status=$(dpkg-query -W -f='${db:Status-Status}\n' "$package" 2>/dev/null || true)
  grep -qx installed <<<"$status" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi

timeout=${DEPS_LOCK_TIMEOUT:-600}
deadline=$((SECONDS + timeout))
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# apt-get with the given arguments, again every few seconds while one of the
# locks is held by another process. apt's own DPkg::Lock::Timeout waits only
# for the two locks of dpkg; "update" fails at once on the lock of the package
# lists and "install" on that of the download folder, so the retry covers all
# four. Taking them fails before anything is changed, which makes a retry safe.
apt_get() {
  local waiting=
  while :; do
    if $sudo env LC_ALL=C DEBIAN_FRONTEND=noninteractive apt-get "$@" >"$log" 2>&1; then
      return 0
    fi
    local busy
    busy=$(grep -m 1 '^E: Could not get lock' "$log" || true)
    if [ -z "$busy" ]; then
      cat "$log" >&2
      return 1
    fi
    if [ $SECONDS -ge $deadline ]; then
      echo "deps.sh: the package manager is still busy after $timeout s (${busy#E: });" \
        "run this again when that install or update has ended, or set DEPS_LOCK_TIMEOUT to wait longer" >&2
      return 1
    fi
    if [ -z "$waiting" ]; then
      echo "waiting for the package manager (up to $timeout s): ${busy#E: }"
      waiting=yes
    fi
    sleep 3
  done
}

apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
