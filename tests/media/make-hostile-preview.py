#!/usr/bin/env python3
"""Patches preview-damaged.img (a FAT16 volume made by mkfs.fat and mtools):

  CLAIM.PNG   its IHDR says 60000 x 60000 pixels (the CRC is mended, so a
              reader believes it)
  SLASHX.PNG  its short name becomes "SL/..X" with extension "P/G"
  CTRLX.PNG   its short name holds 0x01 and 0x1B, its extension "\x07NG"

usage: make-hostile-preview.py IMAGE
"""
import struct
import sys
import zlib

path = sys.argv[1]
img = bytearray(open(path, 'rb').read())


def patch_name(old, new):
    at = img.find(old)
    if at < 0 or at % 32:
        sys.exit('directory entry %r not found' % old)
    img[at:at + 11] = new


# The PNG's data: its directory entry gives the first cluster.
at = img.find(b'CLAIM   PNG')
if at < 0:
    sys.exit('CLAIM.PNG not found')
cluster = struct.unpack_from('<H', img, at + 26)[0]
bps, spc, reserved, fats = struct.unpack_from('<HBHB', img, 11)
root_entries = struct.unpack_from('<H', img, 17)[0]
fat_sectors = struct.unpack_from('<H', img, 22)[0]
data = (reserved + fats * fat_sectors) * bps + root_entries * 32
start = data + (cluster - 2) * spc * bps
assert img[start + 1:start + 4] == b'PNG', 'no PNG at the first cluster'
ihdr = start + 8
struct.pack_into('>II', img, ihdr + 8, 60000, 60000)
crc = zlib.crc32(bytes(img[ihdr + 4:ihdr + 4 + 4 + 13])) & 0xFFFFFFFF
struct.pack_into('>I', img, ihdr + 8 + 13, crc)

patch_name(b'SLASHX  PNG', b'SL/..X  P/G')
patch_name(b'CTRLX   PNG', b'CT\x01\x1bX   \x07NG')
open(path, 'wb').write(img)
