#!/usr/bin/env python3
"""Names as udfclient shows them: a name with characters outside printable
ASCII has each run of them replaced by "_" and the CRC-16 (polynomial
0x1021) of the whole name in UTF-16BE put before its extension.

As a program: reads "kind<TAB>size<TAB>path" lines and writes them with
every element of the path in that form.
"""
import sys


def crc(data):
    c = 0
    for b in data:
        c ^= b << 8
        for _ in range(8):
            c = ((c << 1) ^ 0x1021 if c & 0x8000 else c << 1) & 0xFFFF
    return c


def shown(name):
    if all(0x20 <= ord(ch) < 0x7F for ch in name):
        return name
    out, bad = '', False
    for ch in name:
        if 0x20 <= ord(ch) < 0x7F:
            out, bad = out + ch, False
        elif not bad:
            out, bad = out + '_', True
    stem, dot, ext = out.rpartition('.')
    tag = '#%04X' % crc(name.encode('utf-16-be'))
    return stem + tag + dot + ext if dot and len(ext) <= 5 else out + tag


if __name__ == '__main__':
    for line in sys.stdin.buffer.read().decode('utf-8').splitlines():
        kind, size, path = line.split('\t')
        print(kind, size, '/'.join(shown(p) for p in path.split('/')), sep='\t')
