#!/usr/bin/env python3
"""Writes the seed corpus of the rebuild fuzz target: archives cut around
their last entries (just after the block, in the filler, one byte short of
the sectors, inside the block, longer than the table), SD.BIN cut or long,
size fields and tokens changed, and edits that fit and that do not.

An input (see fuzz.cpp): which entries are edited, how, a parameter; the
cut of each file as an anchor and a signed offset; then records that set
one byte each."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
corpus = os.path.join(here, 'corpus')

# What fuzz.cpp names by these numbers.
LAST_EVE, LAST_FGT, BEFORE_LAST_EVE, TWO_FGT, SHEET, ANY, THREE_LASTS, FIRST = range(8)
PIXEL, FLAT, NOISE, PALETTE, BAND = range(5)
FILE_END, BLOCK_END, ENTRY_START, SECTORS_BEFORE_END, UNCUT = range(5)
ALL = 0x80  # the --all report
SECTOR = 2048


def seed(which, how, value, cuts=((UNCUT, 0), (UNCUT, 0), (UNCUT, 0)), records=()):
    out = struct.pack('<BBH', which, how, value & 0xFFFF)
    for anchor, offset in cuts:
        out += struct.pack('<Bh', anchor, offset)
    for f, at_block_end, entry, offset, byte in records:
        out += struct.pack('<BBHhB', f, 1 if at_block_end else 0, entry, offset, byte)
    return out


def cut(f, anchor, offset):
    cuts = [(UNCUT, 0)] * 3
    cuts[f] = (anchor, offset)
    return tuple(cuts)


seeds = {
    'uncut-last-flat': seed(LAST_EVE, FLAT, 3),
    'uncut-last-noise': seed(LAST_EVE, NOISE, 1),
    'sheet-band': seed(SHEET | 4 << 3, BAND, 0x2010),
    'sheet-noise': seed(SHEET | 12 << 3, NOISE, 5),
    'first-entry-palette': seed(FIRST, PALETTE | ALL, 0x0102),
    'three-lasts-pixel': seed(THREE_LASTS, PIXEL, 0x1234),
    'any-entry-band': seed(ANY, BAND, 321),
}
LAST_ENTRY = (566, 89, 12)  # of each file, as a record names it
for f, name in ((0, 'eve'), (1, 'fgt')):
    which = LAST_EVE if f == 0 else LAST_FGT
    last = LAST_ENTRY[f]
    seeds.update({
        f'{name}-cut-after-block-flat': seed(which, FLAT, 9, cut(f, BLOCK_END, 0)),
        f'{name}-cut-after-block-pixel': seed(which, PIXEL | ALL, 77, cut(f, BLOCK_END, 0)),
        f'{name}-cut-after-block-noise': seed(which, NOISE, 2, cut(f, BLOCK_END, 0)),
        f'{name}-cut-in-filler-band': seed(which, BAND, 0x0830, cut(f, BLOCK_END, 3 * SECTOR + 100)),
        f'{name}-cut-one-short-flat': seed(which, FLAT, 1, cut(f, FILE_END, -1)),
        f'{name}-cut-one-short-noise': seed(which, NOISE, 4, cut(f, FILE_END, -1)),
        f'{name}-cut-inside-block': seed(which, FLAT, 1, cut(f, BLOCK_END, -1)),
        f'{name}-cut-a-sector-short': seed(which, PALETTE, 5, cut(f, SECTORS_BEFORE_END, -1)),
        f'{name}-cut-to-the-entry': seed(which, FLAT, 0, cut(f, ENTRY_START, 0)),
        f'{name}-longer-than-table': seed(which, BAND, 0x1000, cut(f, FILE_END, 5000)),
        # The last entry's size field made small: it takes the rest of its
        # picture from the entry before it.
        f'{name}-cut-small-size-field': seed(which, PIXEL, 9, cut(f, BLOCK_END, 10),
                                             ((f, False, last, 1, 0x10), (f, False, last, 2, 0x00))),
        # The entry before the last one edited: the last takes bytes from it.
        f'{name}-before-last-edited-cut': seed(BEFORE_LAST_EVE if f == 0 else TWO_FGT, FLAT, 6, cut(f, BLOCK_END, 0),
                                               ((f, False, last, 1, 0x20), (f, False, last, 2, 0x00))),
        # A token of the last block changed.
        f'{name}-cut-token-changed': seed(which, FLAT, 2, cut(f, BLOCK_END, 0), ((f, True, last, -3, 0x00),)),
        # A size field larger than the picture.
        f'{name}-large-size-field': seed(which, PIXEL, 3, cut(f, FILE_END, -100), ((f, False, last, 2, 0x03),)),
    })
seeds.update({
    'sd-cut-after-last-sheet': seed(SHEET | 3 << 3, BAND, 0x0440, cut(2, BLOCK_END, 0)),
    'sd-cut-after-last-sheet-noise': seed(SHEET | 12 << 3, NOISE, 8, cut(2, BLOCK_END, 0)),
    'sd-longer-than-read': seed(SHEET, NOISE, 3, cut(2, FILE_END, 32767)),
    'sd-cut-inside-last-sheet': seed(SHEET, FLAT, 1, cut(2, BLOCK_END, -2)),
    'sd-size-field-changed': seed(SHEET | 2 << 3, PIXEL, 5, records=((2, False, 2, 1, 0x01),)),
    'both-archives-cut': seed(THREE_LASTS, BAND, 0x0101, ((BLOCK_END, 1), (FILE_END, -2047), (BLOCK_END, 5))),
})

# A file cut to nothing: the extraction reads an empty file held in memory.
for f, name in ((0, 'eve'), (1, 'fgt'), (2, 'sd')):
    seeds[f'{name}-empty'] = seed(LAST_EVE, FLAT, 1, cut(f, SECTORS_BEFORE_END, -32768))

os.makedirs(corpus, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(corpus, name), 'wb') as f:
        f.write(data)
print(f'{len(seeds)} seeds written to {corpus}')
