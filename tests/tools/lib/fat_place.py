#!/usr/bin/env python3
"""fat_place.py IMAGE NAME=RUNS...: writes files into the root folder of an
empty FAT12 or FAT16 volume that mkfs.fat made, each NAME (8.3) taking the
clusters RUNS gives in that order ("300-341,5-9"), its chain in both FAT
copies and its bytes those of seeded_files.py for NAME, the last cluster
partly used. Prints "sha256  NAME" a file."""
import hashlib
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from seeded_files import seeded  # noqa: E402


def main():
    path = sys.argv[1]
    with open(path, 'r+b') as f:
        b = f.read(512)
        spc, res, nfats, rootents = b[13], *struct.unpack_from('<HBH', b, 14)
        fsz = struct.unpack_from('<H', b, 22)[0]
        total = struct.unpack_from('<H', b, 19)[0] or struct.unpack_from('<I', b, 32)[0]
        rootsec = res + nfats * fsz
        data = rootsec + (rootents * 32 + 511) // 512
        fat12 = (total - data) // spc < 4085
        f.seek(res * 512)
        fat = bytearray(f.read(fsz * 512))

        def put(c, v):
            if not fat12:
                struct.pack_into('<H', fat, 2 * c, v)
                return
            o = c * 3 // 2
            x = struct.unpack_from('<H', fat, o)[0]
            struct.pack_into('<H', fat, o, (x & 0x000F) | (v << 4) if c & 1 else (x & 0xF000) | v)

        for i, spec in enumerate(sys.argv[2:]):
            name, runs = spec.split('=')
            clusters = []
            for r in runs.split(','):
                a, _, z = r.partition('-')
                clusters += range(int(a), int(z or a) + 1)
            size = len(clusters) * spc * 512 - 100
            body = seeded(name, size)
            for k, c in enumerate(clusters):
                put(c, clusters[k + 1] if k + 1 < len(clusters) else (0xFFF if fat12 else 0xFFFF))
                f.seek((data + (c - 2) * spc) * 512)
                f.write(body[k * spc * 512:(k + 1) * spc * 512])
            base, _, ext = name.upper().partition('.')
            # Written and created 2020-01-01 12:00.
            entry = (base.ljust(8) + ext.ljust(3)).encode() + bytes([0x20, 0, 0]) + struct.pack(
                '<HHHHHHHI', 0x6000, 0x5021, 0x5021, 0, 0x6000, 0x5021, clusters[0], size)
            f.seek(rootsec * 512 + i * 32)
            f.write(entry)
            print('%s  %s' % (hashlib.sha256(body).hexdigest(), name))
        for k in range(nfats):
            f.seek((res + k * fsz) * 512)
            f.write(fat)


if __name__ == '__main__':
    main()
