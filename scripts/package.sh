#!/usr/bin/env bash
# Makes the release packages in dist/, with the version of the CMake project:
#   vard-<version>-windows-x64.zip     VARD.EXE, VARDPACK.EXE, VARDPATCH.EXE, vard.html, README.md,
#                                      docs/gallery.png, docs/before-after.png, docs/vard.md, docs/vardpack.md, docs/vardpatch.md,
#                                      LICENSE, LICENSE.zlib, LICENSE.libdeflate, LICENSE.fflate
#   vard-<version>-linux-x64.tar.gz    vard, vardpack, vardpatch, mkdisc, vard.html, README.md,
#                                      docs/gallery.png, docs/before-after.png, docs/vard.md, docs/vardpack.md, docs/vardpatch.md,
#                                      man/vard.1, man/vardpack.1, man/vardpatch.1, LICENSE, LICENSE.zlib,
#                                      LICENSE.libdeflate, LICENSE.fflate
# and, where the builds read CHD images, LICENSE.libchdr and LICENSE.zstd,
# and where they write CD LZMA hunks LICENSE.liblzma: the notices of the
# libraries linked into them (fflate is the page's zip writer). vard.html is
# the page that scripts/web.sh builds, the same file in
# both.
# The zip holds the files at its top, so that Windows' "Extract All" gives one
# folder of the package's name; the tarball unpacks into such a folder. The
# programs are the release builds of the presets windows and release, stripped.
# Every program must run on its own: the Linux ones are linked statically (the
# tools only open files, so the static C library serves), the Windows one
# imports only DLLs that Windows itself has; the page loads nothing from
# beside it; the script fails otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

# The CMake targets of each package.
linux_programs=(vard vardpack vardpatch mkdisc)
windows_programs=(vard vardpack vardpatch)
# What a Windows program may import: the system's own DLLs, not the
# compiler's runtime (libstdc++-6.dll, libgcc_s_seh-1.dll, libwinpthread-1.dll).
windows_dlls=(kernel32.dll msvcrt.dll)

scripts/deps.sh cmake ninja-build g++ g++-mingw-w64-x86-64 zip unzip zlib1g-dev libzstd-dev libz-mingw-w64-dev patch
# libdeflate (the PNG writer's): the Linux programs link libdeflate-dev's
# static library, the Windows programs and the page its source package.
scripts/deps.sh libdeflate-dev
# liblzma: the CD LZMA hunks of a patched CHD.
scripts/deps.sh liblzma-dev
scripts/deps.sh --sources
command -v npm >/dev/null || scripts/deps.sh nodejs npm

version=$(sed -n 's/^project(vard VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "no project version in CMakeLists.txt" >&2; exit 1; }

cmake --preset release >/dev/null
cmake --build --preset release --target "${linux_programs[@]}"
cmake --preset windows >/dev/null
cmake --build --preset windows --target "${windows_programs[@]}"
# The page, with fflate alone from web/package-lock.json (no test driver).
scripts/web.sh
page=build/web/vard.html

# The file a target became in a build folder: the program itself or one
# folder down, named as the target in any case (vard gives VARD.EXE on Windows).
built() {
  local file
  file=$(find "$1" -maxdepth 2 -type f -perm -u+x \( -iname "$2" -o -iname "$2.exe" \) | head -n 1)
  [ -n "$file" ] || { echo "no program $2 in $1" >&2; exit 1; }
  echo "$file"
}

# A static ELF program has no interpreter and needs no shared library.
check_static() {
  local headers dynamic
  headers=$(readelf -lW "$1") && dynamic=$(readelf -dW "$1") || { echo "readelf cannot read $1" >&2; exit 1; }
  if grep -q 'Requesting program interpreter' <<<"$headers" || grep -q '(NEEDED)' <<<"$dynamic"; then
    echo "$1 is linked dynamically:" >&2
    grep '(NEEDED)' <<<"$dynamic" >&2 || true
    exit 1
  fi
}

# The page opens from the disk on its own: the module, the script and the
# style are inside it, so that every src or href in it is a data: URL.
check_page() {
  local links
  [ -s "$1" ] || { echo "no page $1" >&2; exit 1; }
  links=$(grep -oiE '(src|href)="[^"]*"' "$1" || true)
  if grep -viq '="data:' <<<"$links"; then
    echo "$1 loads files from beside it:" >&2
    grep -vi '="data:' <<<"$links" >&2
    exit 1
  fi
}

# Every Windows program imports from KERNEL32.dll at least, so an empty list
# means that objdump read nothing.
check_windows_imports() {
  local imports dll
  imports=$(x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p')
  [ -n "$imports" ] || { echo "objdump finds no imported DLL in $1" >&2; exit 1; }
  for dll in $imports; do
    if ! printf '%s\n' "${windows_dlls[@]}" | grep -qixF "$dll"; then
      echo "$1 imports $dll, which Windows does not have; link it statically" >&2
      exit 1
    fi
  done
}

# The licence notices of the libraries linked into a build and into the
# page, beside our LICENSE: zlib (every build: the PNG reader, CHD) from
# the copyright file of the package the build linked; where the build or the page reads CHD
# images, libchdr (with the LZMA decoder and dr_flac it bundles) from its
# unpacked Debian source, and zstd from the package (Linux) or its unpacked
# source (Windows). Each is Debian's copyright file of the package, which
# gathers every licence of its files. The page's zip writer, fflate, whose
# minified build in the page carries no notice: its LICENSE, from the
# package that web/node_modules holds.
deps_dir=${VARD_DEPS_DIR:-$HOME/.cache/vard-deps}
notices_of() {
  local build=$1 folder=$2 zlib_doc=$3 zstd_copyright=$4 lzma_copyright=$5
  [ -s "/usr/share/doc/$zlib_doc/copyright" ] || { echo "no licence notice of zlib in /usr/share/doc/$zlib_doc" >&2; exit 1; }
  cp "/usr/share/doc/$zlib_doc/copyright" "$folder/LICENSE.zlib"
  [ -s web/node_modules/fflate/LICENSE ] || { echo "no licence notice of fflate in web/node_modules/fflate" >&2; exit 1; }
  cp web/node_modules/fflate/LICENSE "$folder/LICENSE.fflate"
  grep -q 'vard_chdr' "$build/build.ninja" build/web/build.ninja || return 0
  cp "$deps_dir/libchdr/debian/copyright" "$folder/LICENSE.libchdr"
  cp "$zstd_copyright" "$folder/LICENSE.zstd"
  # liblzma, where the build (or the page) writes CD LZMA hunks with it:
  # Debian's copyright file of liblzma-dev (Linux) or of the xz-utils
  # source package (Windows; the page compiles the same sources).
  if grep -q 'vard_lzma\|liblzma' "$build/build.ninja" build/web/build.ninja; then
    [ -s "$lzma_copyright" ] || { echo "no licence notice of liblzma in $lzma_copyright" >&2; exit 1; }
    cp "$lzma_copyright" "$folder/LICENSE.liblzma"
  fi
}

# libdeflate's notice (every build and the page: the PNG writer), Debian's
# copyright file of the package that the build linked (Linux) or compiled
# (Windows; the page's is the same release).
deflate_notice() {
  local folder=$1 copyright=$2
  [ -s "$copyright" ] || { echo "no licence notice of libdeflate in $copyright" >&2; exit 1; }
  cp "$copyright" "$folder/LICENSE.libdeflate"
}

staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
mkdir -p dist

windows=vard-$version-windows-x64
mkdir "$staging/$windows"
windows_files=()
for program in "${windows_programs[@]}"; do
  program_path=$(built build/windows "$program")
  x86_64-w64-mingw32-strip -o "$staging/$windows/${program_path##*/}" "$program_path"
  check_windows_imports "$staging/$windows/${program_path##*/}"
  windows_files+=("${program_path##*/}")
done
check_page "$page"
cp "$page" "$staging/$windows/vard.html"
windows_files+=(vard.html)
# The README and the three programs' pages that it links to, read where
# they are unpacked; text files with Windows line ends, for any editor there.
documents=(README.md docs/vard.md docs/vardpack.md docs/vardpatch.md)
mkdir "$staging/$windows/docs"
for text in "${documents[@]}" LICENSE; do sed 's/$/\r/' "$text" >"$staging/$windows/$text"; done
# The README's screenshots of the page.
for shot in docs/gallery.png docs/before-after.png; do
  cp "$shot" "$staging/$windows/$shot"
  windows_files+=("$shot")
done
notices_of build/windows "$staging/$windows" libz-mingw-w64-dev "$deps_dir/libzstd/debian/copyright" \
  "$deps_dir/xz-utils/debian/copyright"
deflate_notice "$staging/$windows" "$deps_dir/libdeflate/debian/copyright"
notices=()
for notice in "$staging/$windows"/LICENSE.*; do
  [ -f "$notice" ] || continue
  sed -i 's/$/\r/' "$notice"
  notices+=("${notice##*/}")
done
rm -f "dist/$windows.zip"
(cd "$staging/$windows" && zip -q -X "$OLDPWD/dist/$windows.zip" "${windows_files[@]}" "${documents[@]}" LICENSE "${notices[@]}")

linux=vard-$version-linux-x64
mkdir "$staging/$linux"
for program in "${linux_programs[@]}"; do
  program_path=$(built build/release "$program")
  strip -o "$staging/$linux/$program" "$program_path"
  check_static "$staging/$linux/$program"
done
cp "$page" "$staging/$linux/vard.html"
mkdir "$staging/$linux/docs" "$staging/$linux/man"
for text in "${documents[@]}" docs/gallery.png docs/before-after.png man/vard.1 man/vardpack.1 man/vardpatch.1 LICENSE; do cp "$text" "$staging/$linux/$text"; done
notices_of build/release "$staging/$linux" zlib1g-dev /usr/share/doc/libzstd-dev/copyright \
  /usr/share/doc/liblzma-dev/copyright
deflate_notice "$staging/$linux" /usr/share/doc/libdeflate-dev/copyright
tar -C "$staging" --owner=0 --group=0 --numeric-owner -czf "dist/$linux.tar.gz" "$linux"

echo "dist/$windows.zip:"
unzip -l "dist/$windows.zip" | sed -n '4,$p'
echo "dist/$linux.tar.gz:"
tar -tvzf "dist/$linux.tar.gz"
