#!/usr/bin/env bash
# Writes the seed corpus of the CHD fuzz target: CHDs that chdman
# (mame-tools) makes of a tiny disc (the three source files, a few bytes
# each): from its ISO image, from raw MODE1/2352 and MODE2/2352 images of
# it (tests/raw_image.py, with EDC and parity) through cue sheets, with
# chdman's mix of codecs and with each CD codec alone; and one cut inside
# its map. Needs xorriso, python3 and chdman. The corpus also keeps the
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
  python3 "$root/tests/raw_image.py" "$work/disc.iso" "$work/$kind.bin" "$kind-2352" --ecc --cue "$work/$kind.cue"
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
# Cut 20 bytes into the map, which chdman writes at the end.
python3 - "$corpus/mode1.chd" "$corpus/map-cut.chd" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
map_offset = struct.unpack('>Q', data[40:48])[0]
open(sys.argv[2], 'wb').write(data[:map_offset + 20])
PY
ls -l "$corpus"
