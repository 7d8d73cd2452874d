#!/usr/bin/env python3
"""Writes the seed corpus of the png fuzz target: small PNG files of every
colour type at every bit depth, interlaced and not, with every filter type,
tRNS, a short palette, image data over several IDAT chunks, and a few
damaged ones. Each is a few pixels, so the target accepts the shape its own
IHDR names. The chunks are built here, deflate is Python's zlib."""
import os
import struct
import zlib

here = os.path.dirname(os.path.abspath(__file__))
corpus = os.path.join(here, 'corpus')

ADAM7 = ['16462646', '77777777', '56565656', '77777777', '36463646', '77777777', '56565656', '77777777']
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def chunk(kind, data):
    body = kind + data
    return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body))


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def filtered(lines, bpp):
    out = bytearray()
    above = bytes(len(lines[0])) if lines else b''
    for r, line in enumerate(lines):
        kind = r % 5
        out.append(kind)
        for i, x in enumerate(line):
            a = line[i - bpp] if i >= bpp else 0
            b = above[i]
            c = above[i - bpp] if i >= bpp else 0
            predicted = [0, a, b, (a + b) // 2, paeth(a, b, c)][kind]
            out.append((x - predicted) & 0xFF)
        above = line
    return bytes(out)


def packed(samples, depth):
    if depth == 16:
        return b''.join(struct.pack('>H', s) for s in samples)
    if depth == 8:
        return bytes(samples)
    out = bytearray()
    acc = bits = 0
    for s in samples:
        acc = acc << depth | s
        bits += depth
        if bits == 8:
            out.append(acc)
            acc = bits = 0
    if bits:
        out.append(acc << (8 - bits) & 0xFF)
    return bytes(out)


def png(width, height, depth, colour_type, interlaced=False, palette=None, trns=None, pieces=1):
    channels = CHANNELS[colour_type]
    limit = (1 << depth) - 1
    if colour_type == 3 and palette is None:
        palette = 1 << depth

    def sample(x, y, c):
        v = (x * 37 + y * 101 + c * 59 + x * y * 13 + 7) * 2654435761 & 0xFFFFFFFF
        v = v >> 16 if depth == 16 else (v >> 24) & limit
        return v % palette if colour_type == 3 else v

    raw = b''
    bpp = max(1, channels * depth // 8)
    for p in range(7 if interlaced else 1):
        lines = []
        for y in range(height):
            row = [x for x in range(width) if not interlaced or int(ADAM7[y % 8][x % 8]) - 1 == p]
            if row:
                lines.append(packed([sample(x, y, c) for x in row for c in range(channels)], depth))
        raw += filtered(lines, bpp)
    stream = zlib.compress(raw, 9)
    out = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, depth, colour_type, 0, 0,
                                                            1 if interlaced else 0))
    out += chunk(b'tEXt', b'Comment\0seed')
    if palette:
        out += chunk(b'PLTE', bytes((i * 37 + k * 85 + 11) & 0xFF for i in range(palette) for k in range(3)))
    if trns is not None:
        out += chunk(b'tRNS', trns)
    step = (len(stream) + pieces - 1) // pieces
    for at in range(0, len(stream), step):
        out += chunk(b'IDAT', stream[at:at + step])
    return out + chunk(b'IEND', b'')


def main():
    os.makedirs(corpus, exist_ok=True)
    seeds = {}
    for colour_type, depths in ((0, (1, 2, 4, 8, 16)), (2, (8, 16)), (3, (1, 2, 4, 8)), (4, (8, 16)), (6, (8, 16))):
        for depth in depths:
            for interlaced in (False, True):
                name = f'type{colour_type}-{depth}bit' + ('-adam7' if interlaced else '')
                seeds[name] = png(11, 9, depth, colour_type, interlaced)
    seeds['type3-short-plte-trns'] = png(7, 5, 8, 3, palette=5, trns=b'\x00\x80')
    seeds['type0-16bit-trns'] = png(7, 5, 16, 0, trns=b'\x12\x34')
    seeds['type2-8bit-trns-many-idat'] = png(7, 5, 8, 2, trns=b'\x00\x01\x00\x02\x00\x03', pieces=9)
    good = png(5, 3, 8, 3)
    seeds['cut-short'] = good[:len(good) - 20]
    damaged = bytearray(good)
    damaged[-20] ^= 0x40
    seeds['crc-mismatch'] = bytes(damaged)
    seeds['not-a-png'] = b'\x89PNG\r\n\x1a\x0a' + b'\0' * 8
    for name, data in seeds.items():
        with open(os.path.join(corpus, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
