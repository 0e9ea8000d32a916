#!/usr/bin/env python3
"""make-raid.py SOURCE OUTDIR BLOCK_KIB [--offset SECTORS] [--set NAME,LEVEL,N,ORDER,REPEAT]...
splits a disk image into RAID member files.

For every set listed in SETS (or given with --set) the members go to
OUTDIR/<name>-m<k>.img and a line "name level members parity repeat" to
OUTDIR/sets.txt. The source is padded with zeros to whole stripe rows of
each set. --offset puts that many sectors before each member's RAID data
(the data offset of Linux md: they hold a stand-in superblock and zeros).
Stripe rows whose blocks are all zero are left as holes in the member files.

Layouts (members 0..n-1, a cycle of n groups of `repeat` stripes, data
numbers counting up through the cycle):
  RAID 0: block q on member q mod n, stripe q div n.
  RAID 5: parity on member n-1-g (orders 0, 1: left) or g (orders 2, 3:
          right) in group g; synchronous orders (0, 2) hand data out from the
          member after the parity on, wrapping; asynchronous ones (1, 3) fill
          the other members from member 0 up.
  RAID 6: "RS" (Q) where RAID 5 puts its parity, P on the member before it
          (wrapping); data as for RAID 5, starting after Q. P is the XOR of
          the stripe's data blocks, Q the sum over GF(2^8) (polynomial 0x11D)
          of 2^j times the data block of rank j, ranks in ascending data
          number.
"""
import io
import mmap
import os
import sys

SETS = (
    [("raid0-n%d" % n, 0, n, 0, 1) for n in (2, 3)]
    + [("raid5-n%d-p%d-r%d" % (n, p, r), 5, n, p, r) for n in (3, 4) for p in range(4) for r in (1, 2)]
    + [("raid6-n%d-p%d-r%d" % (n, p, r), 6, n, p, r) for n, p, r in
       [(5, 0, 1), (5, 1, 1), (5, 2, 1), (5, 3, 1), (4, 0, 2), (4, 3, 2)]]
)


def gf_tables():
    exp, log = [0] * 512, [0] * 256
    x = 1
    for i in range(255):
        exp[i] = x
        log[x] = i
        x <<= 1
        if x & 0x100:
            x ^= 0x11D
    for i in range(255, 512):
        exp[i] = exp[i - 255]
    return exp, log


EXP, LOG = gf_tables()


def mul_table(c):
    """bytes.translate table for multiplication by c."""
    return bytes(0 if x == 0 or c == 0 else EXP[LOG[x] + LOG[c]] for x in range(256))


def xor(a, b):
    return (int.from_bytes(a, "little") ^ int.from_bytes(b, "little")).to_bytes(len(a), "little")


def cycle(level, n, order, repeat):
    """One layout cycle: a list of stripes, each a list of n labels
    ("P", "RS" or a data number from 1) by member position."""
    if level == 0:
        return [[s * n + m + 1 for m in range(n)] for s in range(n)]
    left = order in (0, 1)
    sync = order in (0, 2)
    stripes, number = [], 1
    for g in range(n):
        q = n - 1 - g if left else g
        rs = q if level == 6 else None
        p = (q - 1) % n if level == 6 else q
        for _ in range(repeat):
            row = [None] * n
            row[p] = "P"
            if rs is not None:
                row[rs] = "RS"
            if sync:
                c = (q + 1) % n
                for _ in range(n - (2 if level == 6 else 1)):
                    row[c] = number
                    number += 1
                    c = (c + 1) % n
            else:
                for m in range(n):
                    if row[m] is None:
                        row[m] = number
                        number += 1
            stripes.append(row)
    return stripes


def split(source, level, n, order, repeat, block):
    """The members of one set as byte strings (no data offset)."""
    outputs = [io.BytesIO() for _ in range(n)]
    write_members(source, level, n, order, repeat, block, 0, outputs)
    return [bytearray(f.getvalue()) for f in outputs]


def write_members(source, level, n, order, repeat, block, offset, outputs):
    """Writes the members of one set to the open files in outputs. source
    is bytes or a memoryview; the last stripe row is padded with zeros."""
    data_members = n - {0: 0, 5: 1, 6: 2}[level]
    row_bytes = data_members * block
    stripes = cycle(level, n, order, repeat)
    period = data_members * len(stripes)
    zero = bytes(block)
    rows = (len(source) + row_bytes - 1) // row_bytes

    def data_block(q):
        piece = source[q * block:(q + 1) * block]
        return piece if len(piece) == block else bytes(piece) + bytes(block - len(piece))

    for m, f in enumerate(outputs):
        if offset:
            # A stand-in for md's superblock 4 KiB in: what a real member holds
            # before its data, and nothing a partition walk would take.
            f.write(bytes(4096) + b"\xfc\x4e\x2b\xa9" + bytes(m.to_bytes(4, "little")) +
                    bytes(offset * 512 - 4096 - 8))
    for row in range(rows):
        base = (row * data_members) // period * period  # data numbers before this cycle
        labels = stripes[row % len(stripes)]
        blocks = [None] * n
        numbers = sorted(l for l in labels if isinstance(l, int))
        for m, label in enumerate(labels):
            if isinstance(label, int):
                blocks[m] = data_block(base + label - 1)
        data = [blocks[labels.index(num)] for num in numbers]
        if all(d == zero for d in data):
            for f in outputs:
                f.seek(block, os.SEEK_CUR)
            continue
        if level >= 5:
            p = bytes(block)
            for d in data:
                p = xor(p, d)
            blocks[labels.index("P")] = p
        if level == 6:
            q = bytes(block)
            for rank, d in enumerate(data):
                q = xor(q, bytes(d).translate(mul_table(EXP[rank])))
            blocks[labels.index("RS")] = q
        for m in range(n):
            outputs[m].write(blocks[m])
    for f in outputs:
        end = f.tell()
        f.truncate(end)
        f.seek(0, os.SEEK_END)
        if f.tell() < end:  # an in-memory file does not grow by truncating
            f.write(bytes(end - f.tell()))


def main():
    args = sys.argv[1:]
    offset, sets = 0, []
    while "--offset" in args:
        i = args.index("--offset")
        offset = int(args[i + 1])
        del args[i:i + 2]
    while "--set" in args:
        i = args.index("--set")
        name, level, n, order, repeat = args[i + 1].split(",")
        sets.append((name, int(level), int(n), int(order), int(repeat)))
        del args[i:i + 2]
    if len(args) != 3 or (offset and offset < 16):
        raise SystemExit(__doc__)
    with open(args[0], "rb") as f:
        source = memoryview(mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)) if os.path.getsize(args[0]) else b""
    out, block = args[1], int(args[2]) * 1024
    os.makedirs(out, exist_ok=True)
    lines = []
    for name, level, n, order, repeat in sets or SETS:
        outputs = [open(os.path.join(out, "%s-m%d.img" % (name, k)), "wb") for k in range(n)]
        write_members(source, level, n, order, repeat, block, offset, outputs)
        for f in outputs:
            f.close()
        lines.append("%s %d %d %d %d\n" % (name, level, n, order, repeat))
    with open(os.path.join(out, "sets.txt"), "a" if sets else "w") as f:
        f.writelines(lines)


if __name__ == "__main__":
    main()
