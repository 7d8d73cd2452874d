#!/usr/bin/env bash
# Prints the figures of docs/performance.md's section on PNG, for each of
# the two sample discs (seed 1), the noisy one and the drawn one: the PNG
# writer at every deflate level (bench/png_sizes: the 670 files' bytes, the
# writer's time against zlib alone deflating the same pictures' rows), then
# the writer's own files against what `optipng -o2 -nx` (no reductions: the
# palette and the depth stay) makes of them.
# Usage: bench/png_run.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh cmake ninja-build g++ zlib1g-dev optipng
cmake --preset default >/dev/null
cmake --build --preset default --target mkdisc png_sizes

work=build/bench-png
rm -rf "$work"
mkdir -p "$work"
build/default/mkdisc/mkdisc "$work/noisy" >/dev/null
build/default/mkdisc/mkdisc "$work/drawn" --drawn >/dev/null

echo "== machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(uname -sr), $(optipng -v | head -n 1)"
for disc in noisy drawn; do
  echo "== $disc disc: the writer at each level"
  mkdir -p "$work/$disc-png" "$work/$disc-optipng"
  build/default/bench/png_sizes "$work/$disc" "$work/$disc-png"
  cp "$work/$disc-png/"*.PNG "$work/$disc-optipng/"
  (cd "$work/$disc-optipng" && optipng -quiet -o2 -nx -- *.PNG)
  ours=$(cat "$work/$disc-png/"*.PNG | wc -c)
  theirs=$(cat "$work/$disc-optipng/"*.PNG | wc -c)
  echo "== $disc disc: the writer's 670 files $ours bytes, optipng -o2 -nx $theirs bytes," \
    "ratio $(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.4f", a / b }')"
done
rm -rf "$work"
