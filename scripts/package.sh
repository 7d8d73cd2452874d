#!/usr/bin/env bash
# Makes the release packages in dist/, with the version of the CMake project:
#   vard-<version>-windows-x64.zip     VARD.EXE, README.md, LICENSE
#   vard-<version>-linux-x64.tar.gz    vard, mkdisc (where it is built), README.md, LICENSE
# The zip holds the files at its top, so that Windows' "Extract All" gives one
# folder of the package's name; the tarball unpacks into such a folder. The
# programs are the release builds of the presets windows and default, stripped.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh cmake ninja-build g++ g++-mingw-w64-x86-64 zip

version=$(sed -n 's/^project(vard VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "no project version in CMakeLists.txt" >&2; exit 1; }

cmake --preset default >/dev/null
linux_programs=(vard)
if ninja -C build/default -t targets all | grep -q '^mkdisc:'; then linux_programs+=(mkdisc); fi
cmake --build --preset default --target "${linux_programs[@]}"
cmake --preset windows >/dev/null
cmake --build --preset windows --target vard

staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
mkdir -p dist

windows=vard-$version-windows-x64
mkdir "$staging/$windows"
x86_64-w64-mingw32-strip -o "$staging/$windows/VARD.EXE" build/windows/VARD.EXE
# Text files with Windows line ends, for any editor there.
for text in README.md LICENSE; do sed 's/$/\r/' "$text" >"$staging/$windows/$text"; done
rm -f "dist/$windows.zip"
(cd "$staging/$windows" && zip -q -X "$OLDPWD/dist/$windows.zip" VARD.EXE README.md LICENSE)

linux=vard-$version-linux-x64
mkdir "$staging/$linux"
for program in "${linux_programs[@]}"; do
  program_path=$(find build/default -maxdepth 2 -type f -name "$program" -perm -u+x | head -n 1)
  strip -o "$staging/$linux/$program" "$program_path"
done
cp README.md LICENSE "$staging/$linux/"
tar -C "$staging" --owner=0 --group=0 --numeric-owner -czf "dist/$linux.tar.gz" "$linux"

echo "dist/$windows.zip:"
unzip -l "dist/$windows.zip" | sed -n '4,$p'
echo "dist/$linux.tar.gz:"
tar -tvzf "dist/$linux.tar.gz"
