#!/usr/bin/env bash
# vardpack's peak resident memory and wall time over both sample discs
# (seed 1), with its packer's threads fixed at 4 (the process is pinned to
# CPUs 0-3, and the packer uses as many threads as the process may use
# CPUs). For each disc, three PICTURES folders: vard's own output (nothing
# edited), one picture edited, all 670 edited (one pixel of each takes
# another palette colour: bench/edit_pictures.py). Each case runs RUNS times
# into a folder under /usr/bin/time -v; it prints every run's peak RSS and
# wall time, their medians and spread, and the median peak as a multiple of
# the disc's three files' size.
# Usage: bench/pack_memory.sh [RUNS] [VARDPACK]
#   RUNS      runs of each case (default 5)
#   VARDPACK  the vardpack to measure (default: the one this builds), e.g.
#             an earlier build kept for a comparison
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-5}
scripts/deps.sh cmake ninja-build g++ libgtest-dev libbenchmark-dev time python3 util-linux
cmake --preset default >/dev/null
cmake --build --preset default --target vard vardpack mkdisc >/dev/null
vardpack=$(realpath "${2:-build/default/vardpack/vardpack}")

work=build/pack_memory
rm -rf "$work"
mkdir -p "$work"

echo "== machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(uname -sr)"
echo "== vardpack: $vardpack"
echo "== load before: $(cut -d' ' -f1-3 /proc/loadavg)"

# The median and the spread (lowest - highest) of the numbers on stdin.
summary() {
    sort -n | awk '{v[NR] = $1} END {m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
                                     printf "%s (%s - %s)", m, v[1], v[NR]}'
}

for disc in noisy drawn; do
    d="$work/$disc"
    if [ $disc = drawn ]; then build/default/mkdisc/mkdisc "$d/disc" --drawn >/dev/null
    else build/default/mkdisc/mkdisc "$d/disc" >/dev/null; fi
    mkdir -p "$d/vard"
    (cd "$d/vard" && VARD_DRIVE_Q="$(realpath ../disc)" "$(realpath ../../../default/vard)" Q >/dev/null)
    bench/edit_pictures.py "$d/vard" "$d/one" 1
    bench/edit_pictures.py "$d/vard" "$d/all" 670
    files=$(( $(stat -c %s "$d/disc/OLM/EVEGRAPH.BIN") + $(stat -c %s "$d/disc/OLM/FGTGRAPH.BIN") + \
              $(stat -c %s "$d/disc/OLM/SD.BIN") ))
    echo "== $disc disc: the three files are $files bytes"
    for case in vard one all; do
        : >"$d/$case.peak"
        : >"$d/$case.wall"
        for run in $(seq "$runs"); do
            rm -rf "$d/out"
            taskset -c 0-3 /usr/bin/time -v -o "$d/time.txt" "$vardpack" "$d/disc" "$d/$case" "$d/out" >"$d/out.txt"
            peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$d/time.txt")
            wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$d/time.txt" |
                   awk -F: '{s = 0; for (i = 1; i <= NF; ++i) s = s * 60 + $i; print s}')
            echo "$peak" >>"$d/$case.peak"
            echo "$wall" >>"$d/$case.wall"
        done
        label=$([ $case = vard ] && echo "nothing edited" || ([ $case = one ] && echo "one edited" || echo "all edited"))
        echo "  $label: $(tail -n1 "$d/out.txt")"
        echo "    peak RSS (KiB), median (spread): $(summary <"$d/$case.peak")   runs: $(tr '\n' ' ' <"$d/$case.peak")"
        echo "    wall (s), median (spread):       $(summary <"$d/$case.wall")   runs: $(tr '\n' ' ' <"$d/$case.wall")"
        median=$(summary <"$d/$case.peak" | cut -d' ' -f1)
        echo "    median peak / three files:       $(awk -v p="$median" -v f="$files" 'BEGIN {printf "%.2f", p * 1024 / f}')"
    done
done
echo "== load after: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -rf "$work"
