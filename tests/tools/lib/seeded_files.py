#!/usr/bin/env python3
"""seeded_files.py ROOT PATH:SIZE...: writes each PATH (below ROOT, its
folders made) with SIZE bytes that depend only on PATH: the SHA-256 of
PATH and a block number, block after block. The same PATH and SIZE give
the same bytes on every run; two PATHs give unrelated bytes."""
import hashlib
import os
import sys


def seeded(path, size):
    out = bytearray()
    i = 0
    while len(out) < size:
        out += hashlib.sha256(path.encode() + i.to_bytes(8, 'little')).digest()
        i += 1
    return bytes(out[:size])


def main():
    root = sys.argv[1]
    for arg in sys.argv[2:]:
        path, size = arg.rsplit(':', 1)
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'wb') as f:
            f.write(seeded(path, int(size)))


if __name__ == '__main__':
    main()
