#!/usr/bin/env python3
"""make-hostile-fat.py IMAGE: turns the placeholder characters of the long
names on a FAT image into characters a Linux file name must never hold as
they are: ";" into ".", "+" into "/" and "=" into U+0001; and "q" into the
CJK character U+4E2D (long names of many such units).

Long-name entries are found by their form (attribute 0x0F, a sequence byte
of 1 to 20 with or without the last-entry bit, a zero cluster field) in
32-byte steps over the whole image; the test image holds nothing else that
looks like one. The long-name checksum covers the short name only, so the
entries stay valid."""
import struct
import sys

SWAP = {0x003B: 0x002E, 0x002B: 0x002F, 0x003D: 0x0001, 0x0071: 0x4E2D}
NAME_SPANS = ((1, 11), (14, 26), (28, 32))

path = sys.argv[1]
with open(path, 'r+b') as f:
    image = bytearray(f.read())
    patched = 0
    for at in range(0, len(image) - 31, 32):
        e = image[at:at + 32]
        seq = e[0] & 0x3F
        if e[11] != 0x0F or not 1 <= seq <= 20 or e[0] & 0x80 or struct.unpack_from('<H', e, 26)[0] != 0:
            continue
        for lo, hi in NAME_SPANS:
            for o in range(lo, hi, 2):
                unit = struct.unpack_from('<H', e, o)[0]
                if unit in SWAP:
                    struct.pack_into('<H', image, at + o, SWAP[unit])
                    patched += 1
    if patched == 0:
        sys.exit('no placeholder found in ' + path)
    f.seek(0)
    f.write(image)
