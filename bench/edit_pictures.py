#!/usr/bin/env python3
"""Copies vard's BMP files from FROM into TO, editing the first COUNT of them
(in name order): one pixel of each, the middle one, takes the next palette
index whose colour differs from its own; with --band, every pixel of a band
of rows across the middle (an eighth of the picture's height, at least one
row) does, as a caption written over a picture changes it. Works on the
files as vard writes them (8 bits a pixel, or 4 with the left pixel high),
byte by byte.
Usage: edit_pictures.py [--band] FROM TO COUNT"""
import os
import shutil
import struct
import sys


def recolour(data, offset, row_bytes, bits, table, colours, x, y):
    at = offset + y * row_bytes + x * bits // 8
    if bits == 8:
        old = data[at]
    else:
        old = data[at] >> 4 if x % 2 == 0 else data[at] & 0x0F
    new = next((old + k) % colours for k in range(1, colours) if table[(old + k) % colours] != table[old])
    if bits == 8:
        data[at] = new
    elif x % 2 == 0:
        data[at] = (data[at] & 0x0F) | new << 4
    else:
        data[at] = (data[at] & 0xF0) | new


def edit(data, band):
    offset = struct.unpack_from('<I', data, 10)[0]
    width, height = struct.unpack_from('<ii', data, 18)
    bits = struct.unpack_from('<H', data, 28)[0]
    colours = struct.unpack_from('<I', data, 46)[0] or (1 << bits)
    table = [bytes(data[54 + 4 * i:54 + 4 * i + 3]) for i in range(colours)]
    row_bytes = (width * bits // 8 + 3) // 4 * 4
    rows = abs(height)
    if not band:
        recolour(data, offset, row_bytes, bits, table, colours, width // 2, rows // 2)
        return
    count = max(1, rows // 8)
    for y in range(rows // 2 - count // 2, rows // 2 - count // 2 + count):
        for x in range(width):
            recolour(data, offset, row_bytes, bits, table, colours, x, y)


def main():
    arguments = sys.argv[1:]
    band = arguments[:1] == ['--band']
    if band:
        arguments = arguments[1:]
    source, target, count = arguments[0], arguments[1], int(arguments[2])
    os.makedirs(target, exist_ok=True)
    names = sorted(n for n in os.listdir(source) if n.upper().endswith('.BMP'))
    for k, name in enumerate(names):
        if k < count:
            with open(os.path.join(source, name), 'rb') as f:
                data = bytearray(f.read())
            edit(data, band)
            with open(os.path.join(target, name), 'wb') as f:
                f.write(data)
        else:
            shutil.copyfile(os.path.join(source, name), os.path.join(target, name))


main()
