#!/usr/bin/env bash
# Prints the figures of docs/performance.md's section on PNG, for each of
# the two sample discs (seed 1), the noisy one and the drawn one:
#  - the PNG writer at some levels of libdeflate, on one thread
#    (bench/png_sizes: the 670 files' bytes, the writer's time);
#  - the 670 files of one `vard --png` run against what `optipng -o2 -nx`
#    (no reductions: the palette and the depth stay) makes of them, with
#    the goal of at most 1.01 times their bytes;
#  - RUNS runs each of `vard q` and `vard --png q` pinned to the CPUs
#    CPUS (taskset -c, default 0-3: four CPUs), in turn, each into a folder
#    emptied and synced before it, standard output to /dev/null: the
#    median times and their ratio, with the goal of at most 10.
# Usage: bench/png_run.sh [RUNS]   (default 11; CPUS=... for other CPUs)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-11}
cpus=${CPUS:-0-3}
levels=1,6,7,8,9,10

scripts/deps.sh cmake ninja-build g++ libdeflate-dev zlib1g-dev optipng util-linux
cmake --preset default >/dev/null
cmake --build --preset default --target vard mkdisc png_sizes

work=build/bench-png
rm -rf "$work"
mkdir -p "$work"
build/default/mkdisc/mkdisc "$work/noisy" >/dev/null
build/default/mkdisc/mkdisc "$work/drawn" --drawn >/dev/null
vard=$PWD/build/default/vard

# The seconds of one run of vard with the arguments given, on disc $1, in
# an emptied folder.
run_seconds() {
  local disc=$1 start end
  shift
  rm -rf "$work/run"
  mkdir "$work/run"
  sync
  start=$(date +%s%N)
  (cd "$work/run" && VARD_DRIVE_Q="$PWD/../$disc" taskset -c "$cpus" "$vard" "$@" q >/dev/null)
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.4f\n", ns / 1e9 }'
}

median() {
  sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

echo "== machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(uname -sr), $(optipng -v | head -n 1), load $(cut -d' ' -f1-3 /proc/loadavg)"
for disc in noisy drawn; do
  echo "== $disc disc: the writer at levels $levels, one thread"
  build/default/bench/png_sizes "$work/$disc" - "$levels"

  mkdir -p "$work/$disc-png" "$work/$disc-optipng"
  (cd "$work/$disc-png" && VARD_DRIVE_Q="$PWD/../$disc" taskset -c "$cpus" "$vard" --png q >/dev/null)
  cp "$work/$disc-png/"*.PNG "$work/$disc-optipng/"
  (cd "$work/$disc-optipng" && optipng -quiet -o2 -nx -- *.PNG)
  ours=$(cat "$work/$disc-png/"*.PNG | wc -c)
  theirs=$(cat "$work/$disc-optipng/"*.PNG | wc -c)
  echo "== $disc disc: vard --png's 670 files $ours bytes, optipng -o2 -nx $theirs bytes," \
    "ratio $(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.4f", a / b }') (goal: at most 1.01)"

  bmp_times=() png_times=()
  run_seconds "$disc" >/dev/null  # the disc into the page cache
  for ((r = 0; r < runs; r++)); do
    bmp_times+=("$(run_seconds "$disc")")
    png_times+=("$(run_seconds "$disc" --png)")
  done
  bmp=$(printf '%s\n' "${bmp_times[@]}" | median)
  png=$(printf '%s\n' "${png_times[@]}" | median)
  echo "== $disc disc: $runs runs each on CPUs $cpus: vard ${bmp_times[*]}"
  echo "== $disc disc: vard --png ${png_times[*]}"
  echo "== $disc disc: medians vard $bmp s, vard --png $png s," \
    "ratio $(awk -v a="$png" -v b="$bmp" 'BEGIN { printf "%.2f", a / b }') (goal: at most 10)"
done
echo "== load after: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -rf "$work"
