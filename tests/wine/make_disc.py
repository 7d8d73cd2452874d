#!/usr/bin/env python3
"""Writes a complete disc for the Windows checks: DIR/OLM/EVEGRAPH.BIN,
FGTGRAPH.BIN and SD.BIN, every entry laid out by the built-in sector tables
(read from driver/sector_tables.cpp), every block valid.

Each picture row is one literal followed by references that repeat it, so a
tiled entry packs into less than the smallest entry (6 sectors). Palettes,
row values and the filler between blocks hold the bytes 0x0A, 0x0D and 0x1A
that a text-mode read or write would change.

Usage: make_disc.py DIR
"""
import os
import re
import struct
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SECTOR = 2048
RING = 4096
RING_START = 4078
FILLER = b'\x1a\r\n\x00'


def sector_tables():
    with open(os.path.join(ROOT, 'driver', 'sector_tables.cpp')) as f:
        text = f.read()
    tables = {}
    for name in ('evegraphSectorCounts', 'fgtgraphSectorCounts'):
        body = re.search(name + r'\[\w+\]\s*=\s*\{(.*?)\};', text, re.S).group(1)
        body = re.sub(r'//[^\n]*', '', body)
        tables[name] = [int(v) for v in re.findall(r'\d+', body)]
    return tables['evegraphSectorCounts'], tables['fgtgraphSectorCounts']


def block(size, tokens):
    """A block: the unpacked size, then the tokens in groups of eight behind
    their flag byte (bit 0 first; 1 a literal, 0 a reference)."""
    out = bytearray(struct.pack('<i', size))
    for g in range(0, len(tokens), 8):
        group = tokens[g:g + 8]
        out.append(sum(1 << i for i, t in enumerate(group) if isinstance(t, int)))
        for t in group:
            if isinstance(t, int):
                out.append(t)
            else:
                position, length = t
                out += bytes([position & 0xFF, (position >> 4 & 0xF0) | (length - 3)])
    return bytes(out)


def runs(tokens, count, value, length):
    """Appends tokens for `length` bytes of `value` at output offset `count`:
    the literal, then references to its own ring position, which repeat it."""
    tokens.append(value)
    position = (RING_START + count) % RING
    left = length - 1
    while left > 0:
        n = min(18, left)
        if n < 3:
            tokens.extend([value] * n)
        else:
            tokens.append((position, n))
        left -= n
    return count + length


def palette(tokens, seed, words):
    for j in range(words):
        w = (j * 0x1D3 + seed * 0x9B + (j << 9)) & 0xFFFF
        tokens.extend(struct.pack('<H', w))
    return 2 * words


def tiled_entry(seed):
    tokens = []
    count = palette(tokens, seed, 256)
    for t in range(35):
        for row in range(32):
            count = runs(tokens, count, (t * 7 + row * 3 + seed) & 0xFF, 64)
    assert count == 72192
    return block(count, tokens)


def sheet(index):
    height = 960 if index == 0 or index >= 11 else 912
    tokens = []
    count = palette(tokens, 2000 + index, 16)
    for row in range(height):
        count = runs(tokens, count, (row + 5 * index) & 0xFF, 19)
        tokens.append((row * 3 + index) & 0xFF)
        count += 1
    assert count == 32 + 20 * height
    return block(count, tokens)


def filler(n):
    return (FILLER * (n // len(FILLER) + 1))[:n]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    olm = os.path.join(sys.argv[1], 'OLM')
    os.makedirs(olm, exist_ok=True)
    eve, fgt = sector_tables()
    assert (len(eve), sum(eve), len(fgt), sum(fgt)) == (567, 13174, 90, 1077)
    for name, table, archive in (('EVEGRAPH.BIN', eve, 0), ('FGTGRAPH.BIN', fgt, 1)):
        with open(os.path.join(olm, name), 'wb') as f:
            for i, sectors in enumerate(table):
                entry = tiled_entry(archive * 1000 + i)
                assert len(entry) <= sectors * SECTOR
                f.write(entry + filler(sectors * SECTOR - len(entry)))
    pack = b''
    for s in range(13):
        pack += sheet(s)
        pack += filler(-len(pack) % SECTOR)
    assert len(pack) <= 102400
    with open(os.path.join(olm, 'SD.BIN'), 'wb') as f:
        f.write(pack)


if __name__ == '__main__':
    main()
