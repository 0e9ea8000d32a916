#!/usr/bin/env python3
"""make-hostile-fat.py IMAGE: turns the placeholder characters of the long
names on a FAT image into characters a Linux file name must never hold as
they are: ";" into ".", "+" into "/" and "=" into U+0001; and "q" into the
CJK character U+4E2D (long names of many such units). Further placeholders
give the characters that Windows name rules refuse, which mtools does not
put into a long name: "{" ":", "[" "<", "]" ">", "}" '"', "!" "\\",
"^" "|", "#" "?", "$" "*", "`" a space (a trailing one); and "%" gives an
"e" (a file named as a folder beside it).

Long-name entries are found by their form (attribute 0x0F, a sequence byte
of 1 to 20 with or without the last-entry bit, a zero cluster field) in
32-byte steps over the whole image; the test image holds nothing else that
looks like one. The long-name checksum covers the short name only, so the
entries stay valid."""
import struct
import sys

SWAP = {0x003B: 0x002E, 0x002B: 0x002F, 0x003D: 0x0001, 0x0071: 0x4E2D,
        0x007B: 0x003A, 0x005B: 0x003C, 0x005D: 0x003E, 0x007D: 0x0022, 0x0021: 0x005C,
        0x005E: 0x007C, 0x0023: 0x003F, 0x0024: 0x002A, 0x0060: 0x0020, 0x0025: 0x0065}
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
