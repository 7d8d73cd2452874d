#!/usr/bin/env python3
"""Wraps every 2,048-byte sector of an ISO 9660 image in the framing of a raw
CD sector, as a disc reader that copies whole sectors writes it, and can write
a CUE sheet for the result. EDC and ECC are left zero unless --ecc is given,
which computes them as ECMA-130 (annex A) has them.

  raw_image.py ISO OUT KIND [--ecc] [--cue CUE [--file-name NAME]]

KIND is one of mode1-2352, mode2-2352, mode2-2336, mode1-2448, mode2-2448:
  MODE1/2352  sync (12), address (3), mode 1, 2,048 data, EDC 4, zero 8, ECC 276
  MODE2/2352  sync, address, mode 2, subheader 8 (form 1), 2,048 data, EDC 4, ECC 276
  MODE2/2336  the MODE2/2352 sector without its sync and header
  .../2448    the 2,352-byte sector followed by 96 bytes of subchannel
The CUE sheet names the image as NAME (default: OUT's own name) and gives
the track mode; for 2,448-byte sectors it writes MODE1/2448 or MODE2/2448.

With --ecc the EDC is the CRC of bytes 0 to 2,063 (MODE1) or 16 to 2,071
(MODE2 form 1), least significant byte first, and P and Q are the
Reed-Solomon codes over bytes 12 to 2,351, the header taken as zero in
MODE2. They are computed here in a formulation of their own, apart from the
tool's: the CRC as the remainder of a division of polynomials held in Python
integers, and each parity pair as the remainder of a division by the code's
generator polynomial.
"""
import argparse
import multiprocessing
import os
import sys

SYNC = b'\x00' + b'\xff' * 10 + b'\x00'
KINDS = {
    'mode1-2352': (1, False, False),
    'mode2-2352': (2, False, False),
    'mode2-2336': (2, True, False),
    'mode1-2448': (1, False, True),
    'mode2-2448': (2, False, True),
}


def bcd(value):
    return (value // 10) << 4 | value % 10


def header(lba, mode):
    """Sync and the address in minutes, seconds and frames, 150 frames (the
    two-second lead-in) after logical sector 0, then the mode."""
    frame = lba + 150
    return SYNC + bytes([bcd(frame // 4500), bcd(frame // 75 % 60), bcd(frame % 75), mode])


# Form 1 data: file 0, channel 0, submode "data", coding 0, given twice.
SUBHEADER = bytes([0, 0, 0x08, 0]) * 2


# EDC: x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1. Taken least
# significant bit first, the CRC of a message is, bit for bit reversed, the
# remainder of m(x) x^32 divided by that generator, where m(x) has the first
# bit of the message (bit 0 of its first byte) as its highest coefficient.
EDC_GENERATOR = 1 << 32 | 0x8001801B
BITS_REVERSED = bytes(int(f'{v:08b}'[::-1], 2) for v in range(256))

# x^k modulo the generator, for every k up to the bits of the longest
# message and its 32 of x^32, and the powers of x that each one holds.
X_POWERS = [1]
for _ in range(2072 * 8 + 32):
    shifted = X_POWERS[-1] << 1
    X_POWERS.append(shifted ^ EDC_GENERATOR if shifted >> 32 else shifted)
X_POWER_TERMS = [[j for j in range(32) if power >> j & 1] for power in X_POWERS]


def edc(data):
    """The remainder, by folding: with v(x) = h(x) x^k + l(x), v is l + h
    (x^k mod generator), some 16 bits over half the length of v when k is
    half of it, until fewer than 33 bits are left."""
    value = int.from_bytes(data.translate(BITS_REVERSED), 'big') << 32
    while (length := value.bit_length()) > 32:
        k = min(length - 1, max(32, length // 2 + 16))
        high = value >> k
        value &= (1 << k) - 1
        for j in X_POWER_TERMS[k]:
            value ^= high << j
    return int(f'{value:032b}'[::-1], 2)


def gf_multiply(a, b):
    """The product in GF(2^8) with x^8 = x^4 + x^3 + x^2 + 1."""
    product = 0
    while b:
        if b & 1:
            product ^= a
        b >>= 1
        a <<= 1
        if a & 0x100:
            a ^= 0x11D
    return product


# P and Q are codes whose codewords c(x), highest power first, have the roots
# 1 and alpha = x: their generator is (x + 1)(x + alpha) = x^2 + 3x + 2.
TIMES_3 = [gf_multiply(v, 3) for v in range(256)]
TIMES_2 = [gf_multiply(v, 2) for v in range(256)]


def rs_parity(symbols):
    """The two parity symbols that follow `symbols`: the remainder of
    symbols(x) * x^2 divided by the generator, by a shift register."""
    high = low = 0
    for symbol in symbols:
        feedback = symbol ^ high
        high = low ^ TIMES_3[feedback]
        low = TIMES_2[feedback]
    return high, low


# The words of each Q diagonal, in order.
Q_WORDS = [[(44 * m + 43 * diagonal) % 1118 for m in range(43)] for diagonal in range(26)]


def add_parity(raw):
    """P over the 43 columns of 24 words of bytes 12 to 2,075, then Q over
    the 26 diagonals of 43 words of those and P. Word w is bytes 12 + 2w and
    13 + 2w, and each of its two bytes belongs to a code of its own: the
    bytes of one plane are taken out, coded, and put back."""
    for plane in (0, 1):
        words = raw[12 + plane:2352:2]
        for column in range(43):
            words[1032 + column], words[1075 + column] = rs_parity(words[column:1032:43])
        for diagonal in range(26):
            words[1118 + diagonal], words[1144 + diagonal] = rs_parity([words[w] for w in Q_WORDS[diagonal]])
        raw[12 + plane:2352:2] = words


def add_ecc(raw, mode):
    if mode == 1:
        raw[2064:2068] = edc(raw[0:2064]).to_bytes(4, 'little')
        add_parity(raw)
    else:
        raw[2072:2076] = edc(raw[16:2072]).to_bytes(4, 'little')
        address = raw[12:16]
        raw[12:16] = bytes(4)
        add_parity(raw)
        raw[12:16] = address


def wrap(sector, lba, mode, headless, subchannel, ecc):
    if mode == 1:
        raw = bytearray(header(lba, 1) + sector + bytes(4 + 8 + 276))
    else:
        raw = bytearray(header(lba, 2) + SUBHEADER + sector + bytes(4 + 276))
    assert len(raw) == 2352
    if ecc:
        add_ecc(raw, mode)
    if headless:
        raw = raw[16:]
    if subchannel:
        raw += bytes(96)
    return raw


# Sectors wrapped by one task of the worker processes.
SECTORS_A_TASK = 256


def wrap_run(task):
    """The raw sectors for `count` sectors of 2,048 bytes from logical sector
    `lba` on, as one piece of bytes."""
    data, lba, kind, ecc = task
    mode, headless, subchannel = KINDS[kind]
    return b''.join(wrap(data[i:i + 2048], lba + i // 2048, mode, headless, subchannel, ecc)
                    for i in range(0, len(data), 2048))


def tasks(source, name, kind, ecc):
    lba = 0
    while True:
        data = source.read(2048 * SECTORS_A_TASK)
        if not data:
            return
        if len(data) % 2048 != 0:
            sys.exit(f'{name}: not a whole number of 2,048-byte sectors')
        yield data, lba, kind, ecc
        lba += len(data) // 2048


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('iso')
    parser.add_argument('out')
    parser.add_argument('kind', choices=sorted(KINDS))
    parser.add_argument('--ecc', action='store_true', help='write EDC and P and Q parity')
    parser.add_argument('--cue')
    parser.add_argument('--file-name')
    args = parser.parse_args()
    mode, headless, subchannel = KINDS[args.kind]

    # EDC and parity take a while in Python: with --ecc the sectors are
    # wrapped by one worker process a processor, in order.
    with open(args.iso, 'rb') as source, open(args.out, 'wb') as out:
        work = tasks(source, args.iso, args.kind, args.ecc)
        if args.ecc:
            with multiprocessing.Pool() as pool:
                for piece in pool.imap(wrap_run, work):
                    out.write(piece)
        else:
            for task in work:
                out.write(wrap_run(task))

    if args.cue:
        size = 2336 if headless else 2448 if subchannel else 2352
        name = args.file_name or os.path.basename(args.out)
        with open(args.cue, 'w', newline='\r\n') as cue:
            cue.write(f'FILE "{name}" BINARY\n')
            cue.write(f'  TRACK 01 MODE{mode}/{size}\n')
            cue.write('    INDEX 01 00:00:00\n')


if __name__ == '__main__':
    main()
