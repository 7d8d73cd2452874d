#!/usr/bin/env bash
# vardpack's patches against the common delta tool's: the size of each of
# the three formats (VCDIFF, PPF, BPS) against `xdelta3 -e -9 -S none` (its
# best matching, no secondary compression) between the same two images, on
# the sample disc (seed 1) as an ISO image, as a raw MODE2/2352 image and as
# an ISO image of 541 MiB (512 MiB of zeros in a file before the archives),
# with 1 and with 20 pictures edited (one pixel of each, the first pictures
# in name order: bench/edit_pictures.py). Every patch is checked to give the
# --image copy (xdelta3 -d for VCDIFF, tests/support/patch_apply.py for the others).
# Then the wall time of writing a patch alone against writing the --image
# copy, and both in one run: the median and spread of RUNS runs each.
# Usage: bench/patch_sizes.sh [RUNS]   RUNS: runs of each timed case (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-5}
scripts/deps.sh cmake ninja-build g++ libgtest-dev libbenchmark-dev time python3 xorriso xdelta3
cmake --preset default >/dev/null
cmake --build --preset default --target vard vardpack mkdisc >/dev/null
vardpack=$(realpath build/default/vardpack/vardpack)

work=build/patch_sizes
rm -rf "$work"
mkdir -p "$work"
echo "== machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(uname -sr)"
echo "== $(xdelta3 -V 2>&1 | head -n1)"
echo "== load before: $(cut -d' ' -f1-3 /proc/loadavg)"

build/default/mkdisc/mkdisc "$work/disc" >/dev/null
xorriso -as mkisofs -quiet -V VARD_SAMPLE -iso-level 1 --norock -o "$work/disc.iso" "$work/disc"
python3 tests/support/raw_image.py "$work/disc.iso" "$work/disc.bin" mode2-2352
# An image of a real disc's size: 512 MiB of zeros before the archives, as
# a file whose name comes before OLM's.
cp -r "$work/disc" "$work/large"
mkdir -p "$work/large/AAA"
truncate -s 512M "$work/large/AAA/PAD.BIN"
xorriso -as mkisofs -quiet -V VARD_SAMPLE -iso-level 1 --norock -o "$work/large.iso" "$work/large"
rm -rf "$work/large"
mkdir -p "$work/vard"
(cd "$work/vard" && VARD_DRIVE_Q="$(realpath ../disc)" "$(realpath ../../default/vard)" Q >/dev/null)
bench/edit_pictures.py "$work/vard" "$work/edits-1" 1
bench/edit_pictures.py "$work/vard" "$work/edits-20" 20

# The median and the spread (lowest - highest) of the numbers on stdin.
summary() {
    sort -n | awk '{v[NR] = $1} END {m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
                                     printf "%s (%s - %s)", m, v[1], v[NR]}'
}

# The wall time in seconds of the command line, RUNS times, as a summary.
timed() {
    : >"$work/times"
    for run in $(seq "$runs"); do
        rm -f "$work"/new.* "$work"/p.*
        /usr/bin/time -f %e -o "$work/time" "$@" >/dev/null
        cat "$work/time" >>"$work/times"
    done
    summary <"$work/times"
}

size() { stat -c %s "$1"; }

for image in disc.iso disc.bin large.iso; do
    extension=${image##*.}
    source="$work/$image"
    echo "== $image: $(size "$source") bytes"
    for count in 1 20; do
        edits="$work/edits-$count"
        rm -f "$work"/new.* "$work"/p.*
        "$vardpack" "$source" "$edits" --image "$work/new.$extension" >"$work/out"
        echo "  $count edited: $(grep 'changed$' "$work/out" | tr '\n' ' ')"
        xdelta3 -e -9 -S none -f -s "$source" "$work/new.$extension" "$work/xdelta3.xdelta"
        reference=$(size "$work/xdelta3.xdelta")
        echo "    xdelta3 -e -9 -S none:  $reference bytes"
        for format in xdelta ppf bps; do
            "$vardpack" "$source" "$edits" --patch "$work/p.$format" >/dev/null
            case $format in
                xdelta) xdelta3 -d -f -s "$source" "$work/p.xdelta" "$work/applied" ;;
                *) python3 tests/support/patch_apply.py "$format" "$work/p.$format" "$source" "$work/applied" >/dev/null ;;
            esac
            cmp -s "$work/applied" "$work/new.$extension" || { echo "p.$format does not give the copy"; exit 1; }
            bytes=$(size "$work/p.$format")
            echo "    vardpack p.$format:$(printf '%*s' $((9 - ${#format})) '')$bytes bytes, $(awk -v a="$bytes" -v b="$reference" 'BEGIN {printf "%.3f", a / b}') x xdelta3's"
        done
    done
    echo "  wall time (s), median (spread) of $runs runs, 20 edited:"
    echo "    --image NEW:             $(timed "$vardpack" "$source" "$work/edits-20" --image "$work/new.$extension")"
    echo "    --patch p.xdelta:        $(timed "$vardpack" "$source" "$work/edits-20" --patch "$work/p.xdelta")"
    echo "    --patch p.ppf:           $(timed "$vardpack" "$source" "$work/edits-20" --patch "$work/p.ppf")"
    echo "    --patch p.bps:           $(timed "$vardpack" "$source" "$work/edits-20" --patch "$work/p.bps")"
    echo "    --image NEW --patch p.xdelta: $(timed "$vardpack" "$source" "$work/edits-20" --image "$work/new.$extension" --patch "$work/p.xdelta")"
done
echo "== load after: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -rf "$work"
