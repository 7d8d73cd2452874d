#!/usr/bin/env bash
# The main job in one command: builds the tool, makes the sample disc in
# ./sample-disc and extracts its 670 pictures with vard into ./sample-out.
# Usage: scripts/sample.sh [SEED]
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

# Only the two programs: the tests and benchmarks, which the configure step
# leaves out where GoogleTest or Google Benchmark is missing, are not built.
scripts/deps.sh --stage sample
# libchdr, for CHD images, from Debian's source package (once).
scripts/deps.sh --sources
cmake --preset default >/dev/null
cmake --build --preset default --target vard mkdisc

build/default/mkdisc/mkdisc sample-disc --seed "${1:-1}"
mkdir -p sample-out
# vard reads the disc from drive Q, here the folder sample-disc, and writes
# the pictures into the current directory; the count-down ends without a
# line feed.
(cd sample-out && VARD_DRIVE_Q="$top/sample-disc" "$top/build/default/vard" Q)
echo
echo "$(find sample-out -maxdepth 1 -name '*.BMP' | wc -l) pictures in $top/sample-out"
