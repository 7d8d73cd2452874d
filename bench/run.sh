#!/usr/bin/env bash
# Builds in Release and prints every figure of docs/performance.md, for each
# of the two sample discs (seed 1): the noisy one, whose blocks fill their
# sectors, and the drawn one (mkdisc --drawn). For each disc: what its
# tokens are like and the decoder against the ring decoder over every
# block; whole runs of the tool against the I/O floor (into an empty folder
# and replacing an earlier run's files) and the tool's peak resident memory;
# then the same whole runs of a control, the floor computing 60
# microseconds before each file (CPU time in a run like the tool's, without
# any decoding).
# Usage: bench/run.sh [RUNS]   RUNS: rounds of whole runs for each case (default 11, at least 7)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh cmake ninja-build g++ libgtest-dev libbenchmark-dev zlib1g-dev libdeflate-dev
cmake --preset default >/dev/null
cmake --build --preset default --target vard mkdisc decode_bench io_floor whole_run

work=build/bench
rm -rf "$work"
mkdir -p "$work"
build/default/mkdisc/mkdisc "$work/noisy" >/dev/null
build/default/mkdisc/mkdisc "$work/drawn" --drawn >/dev/null

echo "== machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(uname -sr)"
echo "== load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for disc in noisy drawn; do
    echo "== $disc disc: the decoder over every block"
    build/default/bench/decode_bench "$work/$disc"
    echo "== $disc disc: whole runs"
    build/default/bench/whole_run build/default/vard build/default/bench/io_floor "$work/$disc" "$work/runs" "${1:-11}"
    echo "== $disc disc: control, the floor with 60 us of computation before each file, against the floor"
    build/default/bench/whole_run --busy 60 build/default/bench/io_floor "$work/$disc" "$work/runs" "${1:-11}"
done
echo "== load after: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -rf "$work"
