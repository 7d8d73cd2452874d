#!/usr/bin/env bash
# Fetches the Debian source packages that the build compiles along with the
# tool, checks them and unpacks them once into VARD_DEPS_DIR (default
# ~/.cache/vard-deps), outside the work tree:
#   libchdr  the CHD reader (Debian keeps it only from the unstable suite on)
#   libzstd  zstd, whose library the Windows build compiles (Linux links
#            Debian's libzstd-dev)
#   zlib     zlib, which the page (the WebAssembly build, scripts/web.sh)
#            compiles with emcc (every other build links Debian's); from
#            the machine's own release, the zlib that its zlib1g-dev is
#   libdeflate  the PNG writer's deflate, which the Windows build and the
#            page compile (Linux links Debian's libdeflate-dev); from the
#            machine's own release too, so that every build writes the
#            same PNG bytes
#   xz-utils liblzma, whose raw LZMA encoder the Windows build and the page
#            compile for the CD LZMA hunks of a patched CHD (Linux links
#            Debian's liblzma-dev); from the machine's own release, so that
#            every build writes the same bytes
# Each is unpacked as Debian builds it (dpkg-source applies its patches) into
# VARD_DEPS_DIR/<package>, and VARD_DEPS_DIR/<package>.dsc keeps the source
# control file it came with. A package already unpacked there is left alone.
#
# The archive is the machine's own: the URI of the Debian archive in its apt
# sources, given to apt through a source list of our own, so that the
# machine's apt configuration is not touched. apt checks the .dsc's signature
# and the files' checksums as it downloads; here each file is checked again
# against the Checksums-Sha256 of its .dsc before anything is unpacked.
set -euo pipefail
scripts=$(cd "$(dirname "$0")" && pwd)
deps=${VARD_DEPS_DIR:-$HOME/.cache/vard-deps}
packages=(libchdr libzstd zlib)
suite=unstable
# The machine's release (its codename), for the packages taken from it.
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
declare -A package_suite=([zlib]=${release:-$suite})
# libdeflate: the release of the machine's libdeflate-dev.
packages+=(libdeflate)
package_suite[libdeflate]=${release:-$suite}
# liblzma for the CD LZMA hunks of a patched CHD.
packages+=(xz-utils)
package_suite[xz-utils]=${release:-$suite}

wanted=()
for package in "${packages[@]}"; do
  [ -f "$deps/$package/.vard-unpacked" ] || wanted+=("$package")
done
[ ${#wanted[@]} -eq 0 ] && exit 0

"$scripts/deps.sh" dpkg-dev xz-utils debian-archive-keyring

# The Debian archive of the machine's apt sources: a deb822 .sources file's
# URIs (of a stanza that is not the security archive's) or a one-line
# sources.list entry.
archive_uri() {
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk 'BEGIN { RS = ""; FS = "\n" }
         !/security/ && /(^|\n)Types:[^\n]*deb/ {
           for (i = 1; i <= NF; i++) if ($i ~ /^URIs:/) { split($i, f, /[ \t]+/); print f[2]; exit }
         }' "$file"
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    awk '$1 == "deb" && $0 !~ /security/ { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' "$file"
  done
}
uri=$(archive_uri | head -n 1)
[ -n "$uri" ] || { echo "deps_sources.sh: no Debian archive in the machine's apt sources" >&2; exit 1; }

mkdir -p "$deps"
work=$(mktemp -d "$deps/.fetch-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/download"
requests=()
for package in "${wanted[@]}"; do
  requests+=("$package/${package_suite[$package]:-$suite}")
done
for source_suite in $(printf '%s\n' "$suite" "${package_suite[@]}" | sort -u); do
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri $source_suite main"
done >"$work/sources.list"
apt_options=(-o "Dir::Etc::SourceList=$work/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$work/lists" -o Debug::NoLocking=1)
echo "fetching the source packages ${requests[*]}"
LC_ALL=C apt-get "${apt_options[@]}" update -qq >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; exit 1; }
(cd "$work/download" && LC_ALL=C apt-get "${apt_options[@]}" source --download-only -qq "${requests[@]}") \
  >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; exit 1; }

for package in "${wanted[@]}"; do
  dsc=$(find "$work/download" -maxdepth 1 -name "${package}_*.dsc" | head -n 1)
  [ -n "$dsc" ] || { echo "deps_sources.sh: apt gave no ${package}_*.dsc" >&2; exit 1; }
  # The lines of Checksums-Sha256: " SUM SIZE NAME", up to the next field.
  sums=$(awk '/^Checksums-Sha256:/ { on = 1; next } on && /^ / { print $1 "  " $3; next } { on = 0 }' "$dsc")
  [ -n "$sums" ] || { echo "deps_sources.sh: $dsc has no Checksums-Sha256" >&2; exit 1; }
  (cd "$work/download" && sha256sum --quiet -c - <<<"$sums") ||
    { echo "deps_sources.sh: the files of $dsc do not match its checksums" >&2; exit 1; }
  rm -rf "${deps:?}/$package" "$work/unpacked"
  dpkg-source --no-check -x "$dsc" "$work/unpacked" >"$work/unpack.log" 2>&1 ||
    { cat "$work/unpack.log" >&2; exit 1; }
  cp "$dsc" "$deps/$package.dsc"
  mv "$work/unpacked" "$deps/$package"
  sed -n 's/^Version: //p' "$dsc" >"$deps/$package/.vard-unpacked"
  echo "unpacked $package $(cat "$deps/$package/.vard-unpacked") into $deps/$package"
done
