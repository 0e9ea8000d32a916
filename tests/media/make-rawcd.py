#!/usr/bin/env python3
"""make-rawcd.py IN OUT MODE: writes the 2048-byte sectors of IN as raw
2352-byte CD sectors into OUT: sync, header (address, mode), for mode 2 the
Form 1 sub-header, the user data, and EDC/ECC left zero."""
import sys

src, dst, mode = sys.argv[1], sys.argv[2], int(sys.argv[3])
sync = b'\x00' + b'\xff' * 10 + b'\x00'


def bcd(v):
    return ((v // 10) << 4) | (v % 10)


with open(src, 'rb') as f, open(dst, 'wb') as out:
    lba = 0
    while True:
        user = f.read(2048)
        if not user:
            break
        user = user.ljust(2048, b'\0')
        a = lba + 150
        header = bytes([bcd(a // 4500), bcd((a // 75) % 60), bcd(a % 75), mode])
        if mode == 1:
            sector = sync + header + user + b'\0' * 288
        else:
            subheader = bytes([0, 0, 0x08, 0]) * 2  # data, Form 1
            sector = sync + header + subheader + user + b'\0' * 280
        assert len(sector) == 2352
        out.write(sector)
        lba += 1
