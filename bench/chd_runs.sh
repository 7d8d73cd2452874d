#!/usr/bin/env bash
# vardpack's patched CHDs of the noisy sample disc (mkdisc, seed 1): how long
# `vardpack DISC.chd PICTURES --image NEW.chd` takes against `vard` on the
# same CHD, and how large NEW.chd is against chdman's CHD of the patched
# BIN with the same codecs.
#
# The disc's MODE1/2352 and MODE2/2352 images (tests/support/raw_image.py,
# with EDC and parity) are made into CHDs by chdman createcd: chdman's
# default codecs, -c cdlz and -c cdzl by Debian's chdman (0.251), -c cdzs by
# the npm package's (0.289: scripts/deps.sh --npm), which Debian's cannot
# write. PICTURES holds the edited pictures alone, as a user gives an
# edit: the first 3 of vard's files (EVEGR_00 to EVEGR_02), or all 670,
# each with one pixel in another colour (bench/edit_pictures.py).
#
# Times: RUNS runs of each, taking turns, every program pinned to CPUs 0-3
# (taskset; vardpack's threads follow the CPUs it may use), standard output
# to /dev/null: `vard Q` (VARD_DRIVE_Q=the CHD) into an emptied folder,
# vardpack with 3 and with 670 pictures edited into a new CHD, and the same
# two edits of the BIN (its cue sheet) into a new BIN, the floor of the
# CHD's runs. It prints each median and spread and the ratio of the CHD
# runs' medians to vard's.
# Sizes: for each image, codec and edit, the new CHD's bytes against those
# of chdman createcd of vardpack's patched BIN (its --image NEW.cue of the
# BIN and its sheet), made by the chdman that made the source CHD.
# Nothing in it is a test.
# Usage: bench/chd_runs.sh [RUNS] [VARDPACK]
#   RUNS      runs of each timed case (default 5)
#   VARDPACK  the vardpack to measure (default: the one this builds), e.g.
#             an earlier build kept for a comparison
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-5}
scripts/deps.sh --stage gcc
scripts/deps.sh python3 xorriso mame-tools util-linux bc time
scripts/deps.sh --sources
chdman_zstd=$(scripts/deps.sh --npm)
cmake --preset default >/dev/null
cmake --build --preset default --target vard vardpack mkdisc >/dev/null
vard=$(realpath build/default/vard)
vardpack=$(realpath "${2:-build/default/vardpack/vardpack}")

work=$(realpath -m build/chd_runs)
rm -rf "$work"
mkdir -p "$work"
cd "$work"

echo "== machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(uname -sr)"
echo "== vardpack: $vardpack"
echo "== chdman: $(chdman 2>&1 | head -n 1 | sed 's/.*manager //'); for cdzs: ${chdman_zstd:-none}"
echo "== load before: $(cut -d' ' -f1-3 /proc/loadavg)"

"$OLDPWD/build/default/mkdisc/mkdisc" disc >/dev/null
xorriso -as mkisofs -quiet -V VARD_SAMPLE -iso-level 1 --norock -o disc.iso disc
python3 "$OLDPWD/tests/support/raw_image.py" disc.iso m1.bin mode1-2352 --ecc --cue m1.cue
python3 "$OLDPWD/tests/support/raw_image.py" disc.iso m2.bin mode2-2352 --ecc --cue m2.cue
mkdir vard-out
(cd vard-out && VARD_DRIVE_Q="$work/disc" "$vard" Q >/dev/null)
mkdir first
for name in $(ls vard-out | sort | head -n 3); do cp "vard-out/$name" first/; done
python3 "$OLDPWD/bench/edit_pictures.py" first three 3
python3 "$OLDPWD/bench/edit_pictures.py" vard-out all 670

codecs=(default cdlz cdzl cdzs)
# The chdman that makes CHDs of `codec`, and its -c arguments.
chdman_of() { if [ "$1" = cdzs ]; then echo "$chdman_zstd"; else echo chdman; fi; }
codec_args() { if [ "$1" = default ]; then :; else echo "-c $1"; fi; }
for image in m1 m2; do
    for codec in "${codecs[@]}"; do
        tool=$(chdman_of "$codec")
        [ -n "$tool" ] || continue
        # shellcheck disable=SC2046
        "$tool" createcd -i "$image.cue" -o "$image-$codec.chd" $(codec_args "$codec") >/dev/null 2>&1
    done
done

# The median and the spread (lowest - highest) of the numbers on stdin.
summary() {
    sort -n | awk '{v[NR] = $1} END {m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
                                     printf "%.3f (%.3f - %.3f)", m, v[1], v[NR]}'
}
median() { sort -n | awk '{v[NR] = $1} END {print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
# Runs the command and appends its wall time in seconds to the file $1.
timed() {
    local file=$1 start end
    shift
    start=$(date +%s%N)
    taskset -c 0-3 "$@" >/dev/null
    end=$(date +%s%N)
    echo "scale=4; ($end - $start) / 1000000000" | bc >>"$file"
}

echo "== times (s) on MODE1/2352 CHDs, pinned to CPUs 0-3, $runs runs each: median (spread), and / vard"
for codec in default cdzl cdzs cdlz; do
    chd=m1-$codec.chd
    [ -f "$chd" ] || { echo "-- $codec: no CHD (no chdman that writes it)"; continue; }
    : >vard.t; : >three.t; : >all.t; : >bin.t; : >binall.t
    for run in $(seq "$runs"); do
        rm -rf runs && mkdir runs
        (cd runs && VARD_DRIVE_Q="$work/$chd" timed ../vard.t "$vard" Q)
        timed three.t "$vardpack" "$chd" three --image new.chd
        timed all.t "$vardpack" "$chd" all --image new.chd
        timed bin.t "$vardpack" m1.cue three --image new-bin.cue
        timed binall.t "$vardpack" m1.cue all --image new-bin.cue
    done
    v=$(median <vard.t)
    echo "-- $codec: vard $(summary <vard.t); vardpack, 3 edited: $(summary <three.t)," \
         "$(echo "scale=2; $(median <three.t) / $v" | bc)x; 670 edited: $(summary <all.t)," \
         "$(echo "scale=2; $(median <all.t) / $v" | bc)x; vardpack on the BIN, 3 edited: $(summary <bin.t), 670 edited: $(summary <binall.t)"
done
echo "== peak resident memory (KiB) of one run of each on the default CHD and on the BIN"
for edit in three all; do
    for disc in m1-default.chd m1.cue; do
        out=new.chd
        [ "$disc" = m1.cue ] && out=new-bin.cue
        taskset -c 0-3 /usr/bin/time -f "%M" -o peak.txt "$vardpack" "$disc" "$edit" --image "$out" >/dev/null
        echo "-- $disc, $([ $edit = three ] && echo 3 || echo 670) edited: $(cat peak.txt)"
    done
done

echo "== sizes (bytes): vardpack's new CHD against chdman createcd of the patched BIN"
for image in m1 m2; do
    for edit in three all; do
        "$vardpack" "$image.cue" "$edit" --image "new-$image-$edit.cue" >/dev/null
    done
done
for image in m1 m2; do
    for codec in "${codecs[@]}"; do
        chd=$image-$codec.chd
        [ -f "$chd" ] || continue
        tool=$(chdman_of "$codec")
        for edit in three all; do
            "$vardpack" "$chd" "$edit" --image new.chd >/dev/null
            # shellcheck disable=SC2046
            "$tool" createcd -f -i "new-$image-$edit.cue" -o ref.chd $(codec_args "$codec") >/dev/null 2>&1
            ours=$(stat -c %s new.chd)
            theirs=$(stat -c %s ref.chd)
            echo "-- $image $codec, $([ $edit = three ] && echo 3 || echo 670) edited: source $(stat -c %s "$chd")," \
                 "vardpack $ours, chdman $theirs, $(echo "scale=4; $ours / $theirs" | bc)x"
        done
    done
done
echo "== load after: $(cut -d' ' -f1-3 /proc/loadavg)"
cd /
rm -rf "$work"
