#!/usr/bin/env python3
"""Reads a lost-volume file on its own, by the published offsets, and prints
what it holds; exits 1 with a message when the layout is broken.

  lostvol_file.py FILE

Output: one line "header<TAB>count<TAB>date<TAB>source<TAB>source kind<TAB>size text",
then per entry: "volume<TAB>name<TAB>kind<TAB>fs name<TAB>subtype<TAB>code<TAB>start
<TAB>count<TAB>end<TAB>spc<TAB>reserved<TAB>fat size<TAB>$MFT<TAB>$MFTMirr<TAB>ntfs spc
<TAB>folders (comma-separated)<TAB>path".
"""
import struct
import sys

BANNER = b"Brisnel Kelvarinthos Windows - Best Data Recovery Software\0"
NODE, RECORD = 960, 427


def text16(b, off, units):
    raw = b[off:off + 2 * units]
    s = raw.decode("utf-16-le", errors="replace")
    return s.split("\0", 1)[0]


def die(msg):
    print("lostvol_file.py: " + msg, file=sys.stderr)
    sys.exit(1)


def main():
    data = open(sys.argv[1], "rb").read()
    if len(data) < 2048:
        die("shorter than the two header blocks")
    a, b = data[:1024], data[1024:2048]
    if a[102:102 + len(BANNER)] != BANNER:
        die("banner missing at 102")
    copyright_line = a[230:267]
    if len(copyright_line.split(b"\0", 1)[0]) != 36 or copyright_line[36] != 0:
        die("copyright line at 230 is not 36 characters and a zero")
    count = struct.unpack_from("<H", a, 100)[0]
    rest = bytearray(a)
    rest[100:102] = b"\0\0"
    rest[102:102 + len(BANNER)] = bytes(len(BANNER))
    rest[230:267] = bytes(37)
    if any(rest):
        die("block A holds bytes outside count, banner and copyright")
    if b[584] != 12:
        die("block B offset 584 is %d, not 12" % b[584])
    if b[585:589] != bytes(4) or any(b[622:]):
        die("block B holds bytes where zeros belong")
    size_text = b[589:621].split(b"\0", 1)[0].decode("latin-1")
    print("header\t%d\t%s\t%s\t%d\t%s" % (count, text16(b, 0, 32), text16(b, 64, 260), b[621], size_text))

    at = 2048
    for i in range(count):
        if at + NODE + RECORD > len(data):
            die("entry %d runs past the end" % (i + 1))
        node = data[at:at + NODE]
        rec = data[at + NODE:at + NODE + RECORD]
        at += NODE + RECORD
        kind = node[7]
        if kind not in (2, 3, 13, 14):
            die("entry %d has kind %d" % (i + 1, kind))
        if struct.unpack_from("<I", node, 0)[0] or struct.unpack_from("<I", node, 8)[0]:
            die("entry %d: node pointer slots are not zero" % (i + 1))
        if struct.unpack_from("<I", rec, 322)[0]:
            die("entry %d: the folder-list pointer slot is not zero" % (i + 1))
        path = text16(node, 12, 260)
        (start, scount, end) = struct.unpack_from("<QQQ", rec, 277)
        subtype, code = rec[301], rec[302]
        fat_size, reserved = struct.unpack_from("<II", rec, 307)
        spc = rec[317]
        nfolders = struct.unpack_from("<I", rec, 326)[0]
        mft, mirr = struct.unpack_from("<QQ", rec, 330)
        ntfs_spc = struct.unpack_from("<H", rec, 346)[0]
        folders = []
        if kind in (3, 14):
            if at + 4 * nfolders > len(data):
                die("entry %d: folder list runs past the end" % (i + 1))
            folders = list(struct.unpack_from("<%dI" % nfolders, data, at))
            at += 4 * nfolders
        elif nfolders:
            die("entry %d: a quick find with a folder count" % (i + 1))
        print("volume\t%s\t%d\t%s\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%s\t%s" % (
            text16(rec, 1, 32), kind, text16(rec, 211, 32), subtype, code, start, scount, end, spc,
            reserved, fat_size, mft, mirr, ntfs_spc, ",".join(map(str, folders)), path))
    if at != len(data):
        die("%d bytes after the last entry" % (len(data) - at))


main()
