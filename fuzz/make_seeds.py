#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: small hand-built blocks for
the decoder and for the comparison of the two decoders, and a small whole
disc for the run target."""
import os
import random
import struct
import zlib

here = os.path.dirname(os.path.abspath(__file__))


def zero_runs(size):
    """A block of `size` zero bytes, as references of 18 to ring position 0."""
    count = (size + 17) // 18
    body = bytearray()
    for i in range(count):
        if i % 8 == 0:
            body.append(0x00)        # flag byte: eight references
        body += bytes([0x00, 0x0F])  # ring position 0, length 18
    return struct.pack('<i', size) + body


def tokens_block(tokens, size):
    """A block of `size` from tokens: ('L', byte) or ('R', distance, length),
    a reference at output count k naming ring position (4078 + k - distance)
    mod 4096."""
    body = bytearray()
    flag_at = 0
    count = 0
    for i, token in enumerate(tokens):
        if i % 8 == 0:
            flag_at = len(body)
            body.append(0)
        if token[0] == 'L':
            body[flag_at] |= 1 << (i % 8)
            body.append(token[1])
            count += 1
        else:
            _, distance, length = token
            ring = (4078 + count - distance) % 4096
            body += bytes([ring & 0xFF, (ring >> 4 & 0xF0) | (length - 3)])
            count += length
    return struct.pack('<i', size) + body


def drawn_tokens(seed, output_bytes, literal_share, distances):
    """Random tokens until output_bytes are produced; distances drawn from
    the list, or any of 1 to 4096 if it is empty. Gives back the tokens and
    the bytes they produce."""
    rng = random.Random(seed)
    tokens, count = [], 0
    while count < output_bytes:
        if rng.random() < literal_share:
            tokens.append(('L', rng.randrange(256)))
            count += 1
        else:
            distance = rng.choice(distances) if distances else rng.randrange(1, 4097)
            length = rng.randrange(3, 19)
            tokens.append(('R', distance, length))
            count += length
    return tokens, count


def with_palette(size, palette_words):
    """Literal palette bytes, then zero runs for the rest."""
    literals = b''.join(struct.pack('<H', w) for w in palette_words)
    body = bytearray()
    for i in range(0, len(literals), 8):
        chunk = literals[i:i + 8]
        body.append((1 << len(chunk)) - 1)
        body += chunk
    rest = zero_runs(size - len(literals))[4:]
    return struct.pack('<i', size) + body + rest


def padded(block, sectors, filler=0x5A):
    assert len(block) <= sectors * 2048
    return block + bytes([filler]) * (sectors * 2048 - len(block))


def write(folder, name, data):
    os.makedirs(os.path.join(here, folder), exist_ok=True)
    with open(os.path.join(here, folder, name), 'wb') as f:
        f.write(data)


# Decoder: two bytes of start position, then the bytes.
decode = {
    'worked-example': bytes([0x0C, 0, 0, 0, 0x07, 0x61, 0x62, 0x63, 0xEE, 0xF6]),
    'size-zero': bytes([0, 0, 0, 0]),
    'negative-size': bytes([0, 0, 0, 0x80, 0xFF]),
    'unwritten-ring': bytes([0x06, 0, 0, 0, 0x02, 0x00, 0x02, 0x41]),
    'past-the-size': bytes([0x05, 0, 0, 0, 0x03, 0x61, 0x62, 0xEE, 0xFF]),
    'zero-runs': zero_runs(20000),
    'cut-short': zero_runs(20000)[:900],
}
for name, block in decode.items():
    write('decode/corpus', name, struct.pack('<H', 0) + block)
write('decode/corpus', 'at-100', struct.pack('<H', 100) + bytes(100) +
      bytes([0x04, 0, 0, 0, 0x0F, 0x77, 0x78, 0x79, 0x7A]))

# Both decoders: the decoder's seeds, and token streams for the fast loop's
# cases (short distances, distances around the 8- and 16-byte moves, runs of
# literals, references reaching before the block's first byte, the last
# reference past the size, a block filling unpackBuffer).
diff = dict(decode)
short = list(range(1, 21))
boundaries = [1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 4095, 4096]
for name, seed, output, share, distances in [
        ('short-distances', 1, 3000, 0.3, short),
        ('move-boundaries', 2, 5000, 0.5, boundaries),
        ('literal-runs', 3, 3000, 0.85, []),
        ('references-only', 4, 6000, 0.0, [])]:
    tokens, count = drawn_tokens(seed, output, share, distances)
    diff[name] = tokens_block(tokens, count)
tokens, count = drawn_tokens(5, 2000, 0.4, short)
diff['last-past-the-size'] = tokens_block(tokens + [('R', 3, 18)], count + 1)
fill = [('L', 0x41)] + [('R', 1, 18)] * 17066 + [('R', 1, 3), ('R', 1, 3), ('R', 1, 5)]
diff['fills-unpack-buffer'] = tokens_block(fill, 307200)
diff['cut-inside-the-fast-loop'] = diff['move-boundaries'][:700]


def every_near_distance():
    """References at every distance from 1 to 18 with every length, each
    after 0 to 3 literals so that they fall differently against the moves,
    first while the ring is still being written and again after 4,096
    bytes."""
    tokens, count = [], 0
    for i in range(24):
        tokens.append(('L', (i * 37 + 11) % 256))
        count += 1
    while count < 4096 + 4000:
        for distance in range(1, 19):
            for length in range(3, 19):
                for i in range((distance + length) % 4):
                    tokens.append(('L', (count * 13 + i) % 256))
                    count += 1
                tokens.append(('R', distance, length))
                count += length
    return tokens_block(tokens, count)


def drawn_like(seed, output_bytes):
    """Tokens as drawn pictures pack: nearly half literals, a third of the
    references runs at distance 1, some at distances 2 to 17, the rest
    anywhere in the ring."""
    rng = random.Random(seed)
    tokens, count = [], 0
    while count < output_bytes:
        if rng.random() < 0.45:
            tokens.append(('L', rng.randrange(256)))
            count += 1
            continue
        kind = rng.random()
        if kind < 0.35:
            distance = 1
        elif kind < 0.5:
            distance = rng.randrange(2, 18)
        else:
            distance = rng.randrange(18, 4097)
        length = 18 if rng.random() < 0.5 else rng.randrange(3, 19)
        tokens.append(('R', distance, length))
        count += length
    return tokens_block(tokens, count)


diff['every-near-distance'] = every_near_distance()
diff['drawn-runs'] = drawn_like(6, 12000)
for name, block in diff.items():
    write('diff/corpus', name, struct.pack('<H', 0) + block)
write('diff/corpus', 'at-100', struct.pack('<H', 100) + bytes(100) + diff['short-distances'])

# Run: EVEGRAPH.BIN entries of 17 and 6 sectors, FGTGRAPH.BIN entries of 13
# and 13, then SD.BIN; each of the first two behind a 16-bit length.
tiled = 72192
eve = padded(with_palette(tiled, range(0, 512, 2)), 17) + padded(zero_runs(tiled), 6)
fgt = padded(with_palette(tiled, range(256)), 13) + padded(zero_runs(tiled), 13)
sd = bytearray()
for sheet in range(13):
    height = 960 if sheet == 0 or sheet >= 11 else 912
    block = with_palette(32 + 20 * height, range(sheet, sheet + 16))
    sd += block
    sd += b'\x33' * (-len(sd) % 2048)
disc = struct.pack('<H', len(eve)) + eve + struct.pack('<H', len(fgt)) + fgt + bytes(sd)
write('run/corpus', 'whole-disc', disc)
write('run/corpus', 'sd-cut-short', struct.pack('<H', len(eve)) + eve + struct.pack('<H', len(fgt)) + fgt +
      bytes(sd[:9000]))
write('run/corpus', 'empty', b'')

# Patch: patches of fuzz/patch's image (0x9800 bytes, byte i = 7 i + i / 256)
# in the three formats, built field by field; xdelta3's own patches of the
# same image are the corpus's files named xdelta3-*.
patch_image = bytes((i * 7 + (i >> 8)) & 0xFF for i in range(0x9800))


def vcdiff_integer(value):
    digits = [value & 0x7F]
    value >>= 7
    while value:
        digits.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(digits)


def vcdiff_window(indicator, segment, target, data, instructions, addresses):
    """A window: indicator, segment (length, position), the delta's length,
    then the target's length, no compression, the three sections' lengths,
    the Adler-32 of the target (indicator bit 4), the sections."""
    delta = (vcdiff_integer(len(target)) + b'\0' + vcdiff_integer(len(data)) + vcdiff_integer(len(instructions)) +
             vcdiff_integer(len(addresses)))
    if indicator & 4:
        delta += struct.pack('>I', zlib.adler32(target))
    delta += data + instructions + addresses
    head = bytes([indicator])
    if indicator & 3:
        head += vcdiff_integer(segment[0]) + vcdiff_integer(segment[1])
    return head + vcdiff_integer(len(delta)) + delta


vcdiff_header = bytes([0xD6, 0xC3, 0xC4, 0x00, 0x04]) + vcdiff_integer(8) + b'new//old'
# COPY 0x4000 from the image (opcode 19, size after it), ADD 3, RUN 40,
# COPY 8 from the target (mode HERE, opcode 35 + 5 = 40), ADD+COPY (163).
first = patch_image[:0x4000] + b'abc' + b'z' * 40
first += first[-46:-38] + b'!' + patch_image[1:5]
write('patch/corpus', 'vcdiff-instructions', vcdiff_header + vcdiff_window(
    5, (0x4800, 0), first, b'abcz!',
    bytes([19]) + vcdiff_integer(0x4000) + bytes([4, 0, 40, 40, 163]),
    bytes([0]) + vcdiff_integer(46) + bytes([1])))
write('patch/corpus', 'vcdiff-from-target', vcdiff_header + vcdiff_window(
    4, None, b'hello world!', b'hello world!', bytes([13]), b'') + vcdiff_window(
    6, (5, 6), b'world', b'', bytes([21]), bytes([0])))
write('patch/corpus', 'vcdiff-lzma', bytes([0xD6, 0xC3, 0xC4, 0x00, 0x01, 0x02]))


def bps_number(value):
    out = bytearray()
    while True:
        low = value & 0x7F
        value >>= 7
        if value == 0:
            out.append(0x80 | low)
            return bytes(out)
        out.append(low)
        value -= 1


def bps_patch(actions, target):
    body = (b'BPS1' + bps_number(len(patch_image)) + bps_number(len(target)) + bps_number(0) + actions +
            struct.pack('<II', zlib.crc32(patch_image), zlib.crc32(target)))
    return body + struct.pack('<I', zlib.crc32(body))


# SourceRead 100, TargetRead "ab", SourceCopy 50 from 1000, TargetCopy 60
# from 150 (overlapping), SourceRead to the end.
bps_target = bytearray(patch_image[:100] + b'ab' + patch_image[1000:1050])
for k in range(60):
    bps_target.append(bps_target[150 + k])
bps_target += patch_image[len(bps_target):]
write('patch/corpus', 'bps-actions', bps_patch(
    bps_number(99 << 2) + bps_number(1 << 2 | 1) + b'ab' + bps_number(49 << 2 | 2) + bps_number(1000 << 1) +
    bps_number(59 << 2 | 3) + bps_number(150 << 1) + bps_number((len(patch_image) - 212 - 1) << 2), bytes(bps_target)))


def ppf_patch(block, undo, records, trailer=b''):
    out = b'PPF30' + bytes([2]) + b' ' * 50 + bytes([0, 1 if block else 0, 1 if undo else 0, 0])
    if block:
        out += patch_image[0x9320:0x9320 + 1024]
    for offset, new in records:
        out += struct.pack('<QB', offset, len(new)) + new
        if undo:
            out += patch_image[offset:offset + len(new)]
    return out + trailer


write('patch/corpus', 'ppf-block-undo', ppf_patch(True, True, [(10, b'abc'), (0x9330, b'new!'), (0x97FF, b'z')]))
write('patch/corpus', 'ppf-plain-diz', ppf_patch(False, False, [(5, b'xy')],
                                                 b'@BEGIN_FILE_ID.DIZA mod@END_FILE_ID.DIZ' + struct.pack('<H', 5)))
