#!/usr/bin/env bash
# Writes the seed corpus of the image fuzz target: images of a tiny disc
# (the three source files, a few bytes each) as xorriso writes them, plain
# and with Rock Ridge and Joliet, wrapped in raw sectors by tests/support/raw_image.py,
# one cut short, and a CUE sheet. Needs xorriso and python3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SOURCE_DATE_EPOCH=946684800  # fixed times in the images

mkdir -p "$work/disc/OLM"
python3 - "$work/disc/OLM" <<'PY'
import os, sys
for name, size, seed in (('EVEGRAPH.BIN', 4100, 1), ('FGTGRAPH.BIN', 2048, 2), ('SD.BIN', 90, 3)):
    with open(os.path.join(sys.argv[1], name), 'wb') as f:
        f.write(bytes((i * 31 + seed * 17) % 251 for i in range(size)))
PY

corpus="$here/corpus"
rm -rf "$corpus"
mkdir -p "$corpus"
iso() {
  xorriso -as mkisofs -quiet -no-pad -V VARD --modification-date=2000010100000000 \
    --set_all_file_dates 2000010100000000 "$@" "$work/disc" 2>/dev/null
}
iso -iso-level 1 --norock -o "$corpus/level1.iso"
iso -iso-level 1 -R -o "$corpus/rock-ridge.iso"
iso -iso-level 1 --norock -J -o "$corpus/joliet.iso"
for kind in mode1-2352 mode2-2336 mode2-2448; do
  python3 "$root/tests/support/raw_image.py" "$corpus/level1.iso" "$corpus/$kind.bin" "$kind"
done
python3 "$root/tests/support/raw_image.py" "$corpus/level1.iso" "$work/disc.bin" mode2-2352 --cue "$corpus/sheet.cue"
# Cut inside the second sector of the first file (extent 33 in this image).
head -c $((34 * 2352 + 1000)) "$corpus/mode1-2352.bin" >"$corpus/cut-short.bin"
ls -l "$corpus"
