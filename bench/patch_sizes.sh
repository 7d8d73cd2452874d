#!/usr/bin/env bash
# vardpack's patches against the common delta tool's, in size, and the time
# and memory of writing one against writing the patched image.
#
# Images, all of the noisy sample disc (mkdisc, seed 1): its ISO image
# (xorriso), its raw MODE1/2352 and MODE2/2352 images with EDC and parity
# (tests/support/raw_image.py, each with its cue sheet, which vardpack takes
# as the disc; the patches are of the BIN), and an ISO image of 541 MiB, over
# xdelta3's 64 MiB window (512 MiB of zeros in a file before the archives).
# Edits (bench/edit_pictures.py), each a folder of all 670 pictures: the first
# 3 in name order with a band of rows across each (--band), as a caption
# changes a picture, and all 670 with one pixel each (a band across all 670
# makes one picture too large for its slot).
#
# Sizes: for each image and edit, `vardpack DISC EDIT --image NEW` and
# `xdelta3 -e -9 -S none` (its best matching, no secondary compression)
# between the image and NEW, the reference; then vardpack's .xdelta, .bps and
# .ppf patches, each applied and compared with NEW byte for byte by every
# applier of its format: xdelta3 -d (VCDIFF), vardpatch (all three) and
# tests/support/patch_apply.py (PPF, BPS). It prints the bytes of each, and
# for .xdelta and .bps their ratio to xdelta3's (goal: at most 1.00); PPF
# has no copies, its size is a figure only.
# Times and memory, all 670 edited: RUNS runs of `--image NEW`,
# `--patch p.xdelta` and `--patch p.bps`, taking turns, every run pinned to
# CPUs 0-3 (taskset; vardpack's threads follow the CPUs it may use), the wall
# time and peak resident memory of each by /usr/bin/time; it prints the
# median (spread) of each and the ratios of the patch runs' medians to those
# of --image (goal: at most 1.5 for each). The 670 edit's sizes are those of
# the last run's files. xdelta3 -e -9 -S none, pinned alike, once per image
# for comparison.
# Nothing in it is a test.
# Usage: bench/patch_sizes.sh [RUNS] [VARDPACK]
#   RUNS      runs of each timed case (default 5)
#   VARDPACK  the vardpack to measure (default: the one this builds), e.g.
#             an earlier build kept for a comparison
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-5}
scripts/deps.sh --stage gcc
scripts/deps.sh time util-linux
scripts/deps.sh --sources
cmake --preset default >/dev/null
cmake --build --preset default --target vard vardpack vardpatch mkdisc >/dev/null
root=$(pwd)
vard=$(realpath build/default/vard)
vardpatch=$(realpath build/default/vardpatch/vardpatch)
vardpack=$(realpath "${2:-build/default/vardpack/vardpack}")

work=$(realpath -m build/patch_sizes)
rm -rf "$work"
mkdir -p "$work"
cd "$work"
started=$SECONDS

echo "== machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(uname -sr)"
echo "== vardpack: $vardpack"
echo "== $(xdelta3 -V 2>&1 | head -n 1)"
echo "== load before: $(cut -d' ' -f1-3 /proc/loadavg)"

# The ISO image $1 of the folder $2, the same bytes on every run (its files'
# times and the volume's dates fixed), so that sizes compare across runs and
# builds; xorriso's banner (on standard error) shown only if it fails.
iso() {
    find "$2" -exec touch -h -d @946684800 {} +
    SOURCE_DATE_EPOCH=946684800 xorriso -as mkisofs -quiet -V VARD_SAMPLE -iso-level 1 --norock -o "$1" "$2" 2>xorriso.txt ||
        { cat xorriso.txt >&2; exit 1; }
}
"$root/build/default/mkdisc/mkdisc" disc >/dev/null
iso disc.iso disc
python3 "$root/tests/support/raw_image.py" disc.iso m1.bin mode1-2352 --ecc --cue m1.cue
python3 "$root/tests/support/raw_image.py" disc.iso m2.bin mode2-2352 --ecc --cue m2.cue
# An image of a real disc's size: 512 MiB of zeros before the archives, as
# a file whose name comes before OLM's.
cp -r disc large
mkdir -p large/AAA
truncate -s 512M large/AAA/PAD.BIN
iso large.iso large
rm -rf large
mkdir vard-out
(cd vard-out && VARD_DRIVE_Q="$work/disc" "$vard" Q >/dev/null)
python3 "$root/bench/edit_pictures.py" --band vard-out band 3
python3 "$root/bench/edit_pictures.py" vard-out all 670

# The median and the spread (lowest - highest) of the numbers on stdin, with
# $1 decimals.
summary() {
    sort -n | awk -v d="$1" '{v[NR] = $1} END {m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
                                               f = "%." d "f"; printf f " (" f " - " f ")", m, v[1], v[NR]}'
}
median() { sort -n | awk '{v[NR] = $1} END {print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.4f\n", a / b}'; }
size() { stat -c %s "$1"; }
# Runs the command pinned to CPUs 0-3, its standard output to /dev/null, and
# appends its wall time in seconds to $1.t and its peak resident memory in
# MiB to $1.m.
measured() {
    local name=$1 seconds kib
    shift
    taskset -c 0-3 /usr/bin/time -f '%e %M' -o measure.txt "$@" >/dev/null
    read -r seconds kib <measure.txt
    echo "$seconds" >>"$name.t"
    awk -v k="$kib" 'BEGIN {printf "%.1f\n", k / 1024}' >>"$name.m"
}
# Fails the run unless the file $1 is NEW byte for byte ($2 names the applier).
same() { cmp -s "$1" "$new_data" || { echo "$2 does not give NEW"; exit 1; }; }
# Checks every patch of the current edit with each of its appliers and
# prints its size, and for .xdelta and .bps its ratio to xdelta3's.
patches() {
    local format bytes
    for format in xdelta bps ppf; do
        rm -f applied
        "$vardpatch" "p.$format" "$data" applied >/dev/null
        same applied "vardpatch p.$format"
        rm -f applied
        case $format in
            xdelta) xdelta3 -d -f -s "$data" p.xdelta applied ;;
            *) python3 "$root/tests/support/patch_apply.py" "$format" "p.$format" "$data" applied >/dev/null ;;
        esac
        same applied "$([ "$format" = xdelta ] && echo 'xdelta3 -d' || echo patch_apply.py) p.$format"
        bytes=$(size "p.$format")
        if [ "$format" = ppf ]; then
            printf '    vardpack p.%-8s %11s bytes\n' "$format:" "$bytes"
        else
            printf '    vardpack p.%-8s %11s bytes, %s x xdelta3'"'"'s\n' "$format:" "$bytes" "$(ratio "$bytes" "$reference")"
            ratio "$bytes" "$reference" >>"worst.$format"
        fi
    done
}
# xdelta3's patch of the image to NEW, its size in $reference.
xdelta3_reference() {
    "$@" xdelta3 -e -9 -S none -f -s "$data" "$new_data" xdelta3.xdelta
    reference=$(size xdelta3.xdelta)
    printf '    xdelta3 -e -9 -S none: %11s bytes\n' "$reference"
}

: >worst.xdelta; : >worst.bps; : >worst.time; : >worst.memory
for image in disc.iso m1.cue m2.cue large.iso; do
    # The data file that the patches are of, and NEW's.
    case $image in
        *.cue) data=${image%.cue}.bin; new=new.cue; new_data=new.bin ;;
        *) data=$image; new=new.iso; new_data=new.iso ;;
    esac
    echo "== $image: $data, $(size "$data") bytes"

    rm -f new.* p.*
    "$vardpack" "$image" band --image "$new" >out.txt
    echo "  3 edited with a band: $(grep 'changed$' out.txt | tr '\n' ' ')"
    xdelta3_reference
    for format in xdelta bps ppf; do "$vardpack" "$image" band --patch "p.$format" >/dev/null; done
    patches

    : >image.t; : >image.m; : >xdelta.t; : >xdelta.m; : >bps.t; : >bps.m; : >xdelta3.t; : >xdelta3.m
    for _ in $(seq "$runs"); do
        rm -f new.* p.*
        measured image "$vardpack" "$image" all --image "$new"
        measured xdelta "$vardpack" "$image" all --patch p.xdelta
        measured bps "$vardpack" "$image" all --patch p.bps
    done
    "$vardpack" "$image" all --patch p.ppf >out.txt
    echo "  670 edited: $(grep 'changed$' out.txt | tr '\n' ' ')"
    xdelta3_reference measured xdelta3
    patches

    echo "  670 edited, pinned to CPUs 0-3, $runs runs each: wall time (s) and peak resident memory (MiB), median (spread)"
    time_base=$(median <image.t)
    memory_base=$(median <image.m)
    printf '    %-17s %-24s %s\n' "--image $new:" "$(summary 2 <image.t) s" "$(summary 1 <image.m) MiB"
    for format in xdelta bps; do
        time_ratio=$(ratio "$(median <"$format.t")" "$time_base")
        memory_ratio=$(ratio "$(median <"$format.m")" "$memory_base")
        printf '    %-17s %-24s %-30s %s x and %s x --image'"'"'s\n' "--patch p.$format:" "$(summary 2 <"$format.t") s" \
               "$(summary 1 <"$format.m") MiB" "$time_ratio" "$memory_ratio"
        echo "$time_ratio" >>worst.time
        echo "$memory_ratio" >>worst.memory
    done
    printf '    %-17s %-24s %s\n' "xdelta3 -e -9:" "$(cat xdelta3.t) s" "$(cat xdelta3.m) MiB, one run"
done
largest() { sort -n "$1" | tail -n 1; }
echo "== largest: .xdelta $(largest worst.xdelta) x and .bps $(largest worst.bps) x xdelta3's (goal: at most 1.0000);" \
     "--patch $(largest worst.time) x --image's time and $(largest worst.memory) x its memory (goal: at most 1.5)"
echo "== load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== $((SECONDS - started)) s"
cd /
rm -rf "$work"
