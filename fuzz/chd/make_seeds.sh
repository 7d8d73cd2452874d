#!/usr/bin/env bash
# Writes the seed corpus of the CHD fuzz target: CHDs that chdman
# (mame-tools) makes of a tiny disc (the three source files, a few bytes
# each): from its ISO image, from raw MODE1/2352 and MODE2/2352 images of
# it (tests/support/raw_image.py, with EDC and parity) through cue sheets, with
# chdman's mix of codecs and with each CD codec alone; and one cut inside
# its map; a blank disc; and crafted headers at the bound of a CD. Needs
# xorriso, python3 and chdman. The corpus also keeps the
# inputs that found faults in libchdr (see docs/chd.md).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SOURCE_DATE_EPOCH=946684800  # fixed times in the image

mkdir -p "$work/disc/OLM"
python3 - "$work/disc/OLM" <<'PY'
import os, sys
for name, size, seed in (('EVEGRAPH.BIN', 4100, 1), ('FGTGRAPH.BIN', 2048, 2), ('SD.BIN', 90, 3)):
    with open(os.path.join(sys.argv[1], name), 'wb') as f:
        f.write(bytes((i * 31 + seed * 17) % 251 for i in range(size)))
PY
xorriso -as mkisofs -quiet -no-pad -V VARD --modification-date=2000010100000000 \
  --set_all_file_dates 2000010100000000 -iso-level 1 --norock -o "$work/disc.iso" "$work/disc" 2>/dev/null
for kind in mode1 mode2; do
  python3 "$root/tests/support/raw_image.py" "$work/disc.iso" "$work/$kind.bin" "$kind-2352" --ecc --cue "$work/$kind.cue"
done

# The seeds are written over; the fuzzer's findings kept in the corpus stay.
corpus="$here/corpus"
mkdir -p "$corpus"
chd() {
  local out=$1
  shift
  chdman createcd -f -o "$corpus/$out" "$@" >/dev/null 2>&1
}
chd iso.chd -i "$work/disc.iso"
chd mode1.chd -i "$work/mode1.cue"
chd mode2.chd -i "$work/mode2.cue"
chd mode1-cdzl.chd -i "$work/mode1.cue" -c cdzl
chd mode2-cdlz.chd -i "$work/mode2.cue" -c cdlz
chd mode1-cdfl.chd -i "$work/mode1.cue" -c cdfl
chd iso-none.chd -i "$work/disc.iso" -c none
# A blank disc: a map of repeats that takes far less than a bit a hunk. A
# seed of the map reader only: the CHD target reads every hunk of a valid
# CHD, which for the mutations of a blank one is most of the fuzzing time.
truncate -s $((2000 * 2048)) "$work/blank.iso"
chd blank.chd -i "$work/blank.iso"
mv "$corpus/blank.chd" "$here/../chd_map/corpus/blank.chd"
# Cut 20 bytes into the map, which chdman writes at the end.
python3 - "$corpus/mode1.chd" "$corpus/map-cut.chd" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
map_offset = struct.unpack('>Q', data[40:48])[0]
open(sys.argv[2], 'wb').write(data[:map_offset + 20])
PY
# Headers that claim the most frames that a CD has (450,297: 100 minutes,
# and each of 99 tracks padded by 3 frames), in chdman's hunks of 8 frames,
# and a frame more, with a compressed map that is a table of one code (the
# longest run) and zeros: its every type decodes, then its CRC fails, or
# holds (and the missing metadata refuses it). The frame beyond the bound
# seeds both targets, the map that fails the writer's map reader; the
# others slow the sanitized runs (each decodes a map of 56,000 hunks) for
# little: tests/e2e/chd_read_test.cpp runs them, and hunks of one frame, 8 times
# as many, through the programs.
python3 - "$corpus" "$here/../chd_map/corpus" <<'PY'
import struct, sys
def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = (crc << 1 ^ 0x1021 if crc & 0x8000 else crc << 1) & 0xFFFF
    return crc
def crafted(frames, holds):
    hunk = 8 * 2448
    hunks = (frames * 2448 + hunk - 1) // hunk
    table = bytes([0x10, 0x51, 0x11, 0x04])  # code lengths 0 (x8), 1, 0 (x7)
    stream = table + bytes(((hunks + 154) // 155 * 3 + 7) // 8 + 1)
    crc = crc16(bytes(12 * hunks))
    header = b'MComprHD' + struct.pack('>II', 124, 5) + b'cdlzcdzlcdfl' + bytes(4)
    header += struct.pack('>QQQII', frames * 2448, 124, 0, hunk, 2448) + bytes(60)
    mapheader = struct.pack('>I', len(stream)) + bytes(6) + struct.pack('>H', crc if holds else crc ^ 1) + bytes(4)
    return header + mapheader + stream + bytes(1)
chd_corpus, map_corpus = sys.argv[1:]
open(chd_corpus + '/one-frame-beyond-a-cd.chd', 'wb').write(crafted(450298, False))
open(map_corpus + '/one-frame-beyond-a-cd.chd', 'wb').write(crafted(450298, False))
open(map_corpus + '/most-frames-map-fails.chd', 'wb').write(crafted(450297, False))
PY
ls -l "$corpus"
