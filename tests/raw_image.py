#!/usr/bin/env python3
"""Wraps every 2,048-byte sector of an ISO 9660 image in the framing of a raw
CD sector, as a disc reader that copies whole sectors writes it, and can write
a CUE sheet for the result. EDC and ECC are left zero; nothing checks them.

  raw_image.py ISO OUT KIND [--cue CUE [--file-name NAME]]

KIND is one of mode1-2352, mode2-2352, mode2-2336, mode1-2448, mode2-2448:
  MODE1/2352  sync (12), address (3), mode 1, 2,048 data, EDC 4, zero 8, ECC 276
  MODE2/2352  sync, address, mode 2, subheader 8 (form 1), 2,048 data, EDC 4, ECC 276
  MODE2/2336  the MODE2/2352 sector without its sync and header
  .../2448    the 2,352-byte sector followed by 96 bytes of subchannel
The CUE sheet names the image as NAME (default: OUT's own name) and gives
the track mode; for 2,448-byte sectors it writes MODE1/2448 or MODE2/2448.
"""
import argparse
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


def wrap(sector, lba, mode, headless, subchannel):
    if mode == 1:
        raw = header(lba, 1) + sector + bytes(4 + 8 + 276)
    else:
        raw = header(lba, 2) + SUBHEADER + sector + bytes(4 + 276)
    assert len(raw) == 2352
    if headless:
        raw = raw[16:]
    if subchannel:
        raw += bytes(96)
    return raw


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('iso')
    parser.add_argument('out')
    parser.add_argument('kind', choices=sorted(KINDS))
    parser.add_argument('--cue')
    parser.add_argument('--file-name')
    args = parser.parse_args()
    mode, headless, subchannel = KINDS[args.kind]

    with open(args.iso, 'rb') as source, open(args.out, 'wb') as out:
        lba = 0
        while True:
            sector = source.read(2048)
            if not sector:
                break
            if len(sector) < 2048:
                sys.exit(f'{args.iso}: not a whole number of 2,048-byte sectors')
            out.write(wrap(sector, lba, mode, headless, subchannel))
            lba += 1

    if args.cue:
        size = 2336 if headless else 2448 if subchannel else 2352
        name = args.file_name or os.path.basename(args.out)
        with open(args.cue, 'w', newline='\r\n') as cue:
            cue.write(f'FILE "{name}" BINARY\n')
            cue.write(f'  TRACK 01 MODE{mode}/{size}\n')
            cue.write('    INDEX 01 00:00:00\n')


if __name__ == '__main__':
    main()
