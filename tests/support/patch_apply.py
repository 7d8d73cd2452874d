#!/usr/bin/python3
"""Applies PPF 3.0 and BPS patches, for the end-to-end tests of vardpack's
patches: written from the formats' published notes, apart from vardpack's
writers, and strict, so that a patch that a player's patcher would refuse
or apply wrongly fails here.

  patch_apply.py ppf PATCH IN OUT [--undo]
      PPF 3.0: checks the header (magic "PPF30", encoding method 2, image
      type 0 or 1) and, if the patch has one, the block check: the 1,024
      bytes at 0x9320 of IN must be the patch's. Each record is an 8-byte
      little-endian offset, a length byte, the new bytes and, with undo
      data, the old ones. Without --undo the old bytes must be what IN holds
      there and the new ones are written; with --undo (which needs undo
      data) the new bytes must be there and the old ones are written back.
  patch_apply.py bps PATCH IN OUT
      BPS: checks the magic "BPS1", IN's size and CRC-32, and after the
      actions (SourceRead, TargetRead, SourceCopy, TargetCopy) the target's
      size and CRC-32 and the CRC-32 of the patch itself.

On success OUT is written and one line goes to standard output: for PPF
"PPF description=<50 bytes> blockcheck=0|1 undo=0|1 records=N bytes=M" (M
the new bytes of all records), for BPS
"BPS metadata=<text> actions=N". On any fault the reason goes to standard
error, nothing is written and the status is 1.
"""
import sys
import zlib

PPF_BLOCK_AT = 0x9320
PPF_BLOCK_BYTES = 1024


def fail(reason):
    sys.stderr.write(f'patch_apply.py: {reason}\n')
    sys.exit(1)


def apply_ppf(patch, image, undo):
    if patch[0:5] != b'PPF30':
        fail('not a PPF 3.0 patch')
    if patch[5] != 2:
        fail(f'encoding method {patch[5]}, not 2')
    description = patch[6:56]
    image_type, block_check, has_undo = patch[56], patch[57], patch[58]
    if image_type not in (0, 1) or block_check not in (0, 1) or has_undo not in (0, 1):
        fail(f'header flags {image_type} {block_check} {has_undo}')
    at = 60
    if block_check:
        block = patch[at:at + PPF_BLOCK_BYTES]
        if len(block) != PPF_BLOCK_BYTES:
            fail('the block check is cut short')
        if image[PPF_BLOCK_AT:PPF_BLOCK_AT + PPF_BLOCK_BYTES] != block:
            fail('the block check does not match the image')
        at += PPF_BLOCK_BYTES
    if undo and not has_undo:
        fail('the patch has no undo data')
    records = carried = 0
    while at < len(patch):
        if at + 9 > len(patch):
            fail(f'a record cut short at byte {at}')
        offset = int.from_bytes(patch[at:at + 8], 'little')
        length = patch[at + 8]
        at += 9
        new = patch[at:at + length]
        at += length
        old = patch[at:at + length] if has_undo else None
        if has_undo:
            at += length
        if length == 0 or len(new) != length or (has_undo and len(old) != length):
            fail(f'record {records} at offset {offset}: length {length} does not fit the patch')
        if offset + length > len(image):
            fail(f'record {records}: offset {offset} past the image')
        before, after = (new, old) if undo else (old, new)
        if before is not None and image[offset:offset + length] != before:
            fail(f'record {records}: the image does not hold the bytes the record replaces at {offset}')
        image[offset:offset + length] = after
        records += 1
        carried += length
    return (f'PPF description={description.decode("utf-8")} blockcheck={block_check} undo={has_undo} '
            f'records={records} bytes={carried}')


def bps_number(patch, at):
    """BPS's numbers: seven bits a byte, least significant first, the last
    byte marked by its high bit, each byte before it adding one more."""
    value, shift = 0, 1
    while True:
        if at >= len(patch):
            fail('a number runs past the patch')
        byte = patch[at]
        at += 1
        value += (byte & 0x7F) * shift
        if byte & 0x80:
            return value, at
        shift <<= 7
        value += shift


def apply_bps(patch, source):
    if patch[0:4] != b'BPS1':
        fail('not a BPS patch')
    if len(patch) < 4 + 12:
        fail('the patch is too short')
    end = len(patch) - 12
    source_crc, target_crc, patch_crc = (int.from_bytes(patch[end + 4 * i:end + 4 * i + 4], 'little') for i in range(3))
    if zlib.crc32(patch[:end + 8]) != patch_crc:
        fail('the patch CRC-32 does not match')
    at = 4
    source_size, at = bps_number(patch, at)
    target_size, at = bps_number(patch, at)
    metadata_size, at = bps_number(patch, at)
    metadata = patch[at:at + metadata_size]
    at += metadata_size
    if source_size != len(source):
        fail(f'the source is {len(source)} bytes, the patch is for {source_size}')
    if zlib.crc32(source) != source_crc:
        fail('the source CRC-32 does not match')
    target = bytearray(target_size)
    output = source_relative = target_relative = 0
    actions = 0
    while at < end:
        data, at = bps_number(patch, at)
        command, length = data & 3, (data >> 2) + 1
        if output + length > target_size:
            fail(f'action {actions} writes past the target')
        if command == 0:  # SourceRead: the source's bytes at the same offset
            if output + length > len(source):
                fail(f'action {actions} reads past the source')
            target[output:output + length] = source[output:output + length]
        elif command == 1:  # TargetRead: the bytes follow
            if at + length > end:
                fail(f'action {actions} runs past the patch')
            target[output:output + length] = patch[at:at + length]
            at += length
        else:
            offset, at = bps_number(patch, at)
            offset = -(offset >> 1) if offset & 1 else offset >> 1
            if command == 2:  # SourceCopy
                source_relative += offset
                if source_relative < 0 or source_relative + length > len(source):
                    fail(f'action {actions} copies from outside the source')
                target[output:output + length] = source[source_relative:source_relative + length]
                source_relative += length
            else:  # TargetCopy, byte by byte: it may overlap what it writes
                target_relative += offset
                if target_relative < 0 or target_relative >= output:
                    fail(f'action {actions} copies from outside the target written so far')
                for k in range(length):
                    target[output + k] = target[target_relative + k]
                target_relative += length
        output += length
        actions += 1
    if at != end or output != target_size:
        fail(f'the actions end at byte {at} of {end} and write {output} of {target_size} bytes')
    if zlib.crc32(target) != target_crc:
        fail('the target CRC-32 does not match')
    return target, f'BPS metadata={metadata.decode("utf-8")} actions={actions}'


def main():
    arguments = sys.argv[1:]
    undo = '--undo' in arguments
    arguments = [a for a in arguments if a != '--undo']
    if len(arguments) != 4 or arguments[0] not in ('ppf', 'bps') or (undo and arguments[0] != 'ppf'):
        fail('usage: patch_apply.py ppf PATCH IN OUT [--undo] | bps PATCH IN OUT')
    kind, patch_name, in_name, out_name = arguments
    with open(patch_name, 'rb') as f:
        patch = f.read()
    with open(in_name, 'rb') as f:
        image = bytearray(f.read())
    if kind == 'ppf':
        line = apply_ppf(patch, image, undo)
        result = image
    else:
        result, line = apply_bps(patch, bytes(image))
    with open(out_name, 'wb') as f:
        f.write(result)
    print(line)


if __name__ == '__main__':
    main()
