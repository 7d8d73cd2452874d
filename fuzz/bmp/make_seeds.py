#!/usr/bin/env python3
"""Writes the seed corpus of the bmp fuzz target: small bitmap files of
every header size, row order, depth and compression the reader takes, and a
few odd ones. Each is a few pixels, so the target accepts the shape its own
header names."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
corpus = os.path.join(here, 'corpus')


def rows(values, width, height, bits, top_down=False):
    """Pixel rows in file order, each padded to 4 bytes; values top row first."""
    out = bytearray()
    order = range(height) if top_down else range(height - 1, -1, -1)
    for y in order:
        row = bytearray()
        acc = nbits = 0
        for x in range(width):
            v = values[y * width + x]
            if bits <= 8:
                acc = acc << bits | v
                nbits += bits
                if nbits == 8:
                    row.append(acc)
                    acc = nbits = 0
            else:
                row += v.to_bytes(bits // 8, 'little')
        if nbits:
            row.append(acc << (8 - nbits) & 0xFF)
        row += bytes(-len(row) % 4)
        out += row
    return bytes(out)


def bmp(width, height, bits, pixels, header=40, compression=0, colours=None, masks=(), clr_used=None):
    """A whole file: file header, info header (masks inside or after it),
    colour table of `colours` entries, pixels."""
    if colours is None:
        colours = 1 << bits if bits <= 8 else 0
    core = header == 12
    entry = 3 if core else 4
    table = b''.join(bytes([(i * 40) % 256, (i * 90) % 256, 255 - i] + ([] if core else [0]))
                     for i in range(colours))
    if core:
        info = struct.pack('<IHHHH', 12, width, height, 1, bits)
    else:
        info = struct.pack('<IiiHHIIiiII', header, width, height, 1, bits, compression, len(pixels), 2835, 2835,
                           colours if clr_used is None else clr_used, 0)
        inside = list(masks) + [0] * 4
        if header >= 52:
            info += struct.pack('<III', *inside[:3])
        if header >= 56:
            info += struct.pack('<I', inside[3])
        if header >= 108:
            info += b'BGRs' + bytes(48)
        if header >= 124:
            info += struct.pack('<IIII', 4, 0, 0, 0)
        if header == 40 and compression in (3, 6):
            info += struct.pack('<' + 'I' * len(masks), *masks)
    offset = 14 + len(info) + len(table)
    assert len(table) == colours * entry
    return b'BM' + struct.pack('<IHHI', offset + len(pixels), 0, 0, offset) + info + table + pixels


def pattern(width, height, count):
    return [(i * 7 + i // 3) % count for i in range(width * height)]


def write(name, data):
    with open(os.path.join(corpus, name), 'wb') as f:
        f.write(data)


def main():
    os.makedirs(corpus, exist_ok=True)
    for name in os.listdir(corpus):
        os.remove(os.path.join(corpus, name))
    w, h = 5, 3
    for header in (12, 40, 52, 56, 108, 124):
        write('header-%d-8bit' % header, bmp(w, h, 8, rows(pattern(w, h, 16), w, h, 8), header, colours=16))
    write('top-down-8bit', bmp(w, -h, 8, rows(pattern(w, h, 16), w, h, 8, True), colours=16))
    write('1bit', bmp(9, 2, 1, rows(pattern(9, 2, 2), 9, 2, 1)))
    write('4bit', bmp(7, 3, 4, rows(pattern(7, 3, 16), 7, 3, 4)))
    write('short-table', bmp(w, h, 8, rows(pattern(w, h, 3), w, h, 8), colours=3))
    write('index-beyond-table', bmp(w, h, 8, rows(pattern(w, h, 5), w, h, 8), colours=3))
    colours = [(i * 0x1234567) & 0xFFFFFF for i in range(w * h)]
    write('24bit', bmp(w, h, 24, rows(colours, w, h, 24)))
    write('32bit', bmp(w, h, 32, rows(colours, w, h, 32)))
    write('32bit-bitfields-v5', bmp(w, h, 32, rows(colours, w, h, 32), 124, 3, masks=(0xFF, 0xFF00, 0xFF0000, 0)))
    write('32bit-alphabitfields', bmp(w, h, 32, rows(colours, w, h, 32), 40, 6,
                                      masks=(0xFF00, 0xFF0000, 0xFF000000, 0xFF)))
    write('32bit-argb-v5', bmp(w, h, 32, rows([c | (i * 37 % 256) << 24 for i, c in enumerate(colours)], w, h, 32),
                                124, 3, masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000)))
    write('32bit-10-10-10-2-v4', bmp(w, h, 32, rows([c * 61 & 0xFFFFFFFF for c in colours], w, h, 32), 108, 3,
                                      masks=(0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000)))
    words = [c & 0xFFFF for c in colours]
    write('16bit-555', bmp(w, h, 16, rows(words, w, h, 16)))
    write('16bit-565-bitfields', bmp(w, h, 16, rows(words, w, h, 16), 40, 3, masks=(0xF800, 0x07E0, 0x001F)))
    write('16bit-555-bitfields-56', bmp(w, h, 16, rows(words, w, h, 16), 56, 3,
                                        masks=(0x7C00, 0x03E0, 0x001F, 0x8000)))
    rle8 = bytes([3, 7, 0, 3, 1, 2, 3, 0, 0, 0, 2, 5, 0, 2, 2, 1, 2, 9, 0, 0, 0, 1])
    write('rle8', bmp(6, 4, 8, rle8, compression=1, colours=16))
    rle4 = bytes([4, 0x12, 0, 3, 0x34, 0x50, 0, 0, 0, 5, 0x67, 0x89, 0xA0, 0, 2, 0xBC, 0, 1])
    write('rle4', bmp(7, 2, 4, rle4, compression=2))
    write('rle8-cut-short', bmp(6, 4, 8, rle8[:9], compression=1, colours=16))
    whole = bmp(w, h, 8, rows(pattern(w, h, 16), w, h, 8), colours=16)
    write('cut-short', whole[:-5])
    write('not-a-bmp', b'P6\n5 3\n255\n' + bytes(45))
    write('large-without-pixels', bmp(320, 224, 8, b'', colours=2))


if __name__ == '__main__':
    main()
