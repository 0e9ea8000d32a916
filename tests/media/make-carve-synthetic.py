#!/usr/bin/env python3
"""Builds small files of the formats no tool here writes (camera raws other
than DNG, publishing, studio and some audio and video formats) from the
structures their carving rules read, lays them into an image of random
filler at cluster boundaries, and writes what carving each must give.

usage: make-carve-synthetic.py OUTDIR

Writes OUTDIR/carve-synthetic/*, OUTDIR/carve-synthetic.img and
OUTDIR/carve-synthetic.manifest, one line per file, tab-separated:
byte offset, type folder, file, size, first preview offset and length,
second preview offset and length, content name ("{s}" stands for the start
sector; empty for none) and creation time (FILETIME, 0 for none).
"""
import datetime
import os
import random
import shutil
import struct
import subprocess
import sys

CLUSTER = 4096
rnd = random.Random(20261213)


def filetime(text):
    """The creation time carving gives a date text: digits read as
    YYYYMMDDhhmmss, taken as UTC, three hours added."""
    digits = ''.join(c for c in text if c not in ': -')
    parts = [int(digits[0:4]), int(digits[4:6]), int(digits[6:8]), int(digits[8:10] or 0),
             int(digits[10:12] or 0), int(digits[12:14] or 0)]
    t = datetime.datetime(*parts) - datetime.datetime(1601, 1, 1)
    return (t.days * 86400 + t.seconds) * 10000000 + 108000000000


_pictures = [0]


def jpeg(n, jfif=True, segment=b''):
    """A real JPEG of exactly n bytes (ImageMagick's, the largest of a few
    sizes that fits), filled up by a comment segment before its scan so that
    it still ends with its end marker. Without jfif the APP0 segment is
    left out, so the quantisation table follows the start marker; segment is
    put right after the start marker."""
    _pictures[0] += 1
    # Sizes with about the bytes each takes: tried from the largest that
    # should fit down to one that does.
    sizes = ((16, 12, 0), (24, 16, 420), (32, 24, 520), (48, 32, 700), (64, 48, 950), (80, 60, 1300),
             (96, 72, 1700), (128, 96, 2600), (160, 120, 3700), (200, 150, 5500))
    k = max(i for i, z in enumerate(sizes) if z[2] + len(segment) < n * 0.9)
    best = None
    while best is None and k >= 0:
        w, h, _ = sizes[k]
        # The seed comes first: ImageMagick applies it to the images read after it.
        pic = subprocess.run(['convert', '-seed', str(_pictures[0]), '-size', f'{w}x{h}', 'plasma:fractal',
                              '-strip', '-quality', '70', '-define', 'jpeg:optimize-coding=true', 'jpg:-'],
                             check=True, capture_output=True).stdout
        if not jfif and pic[2:4] == b'\xFF\xE0':
            pic = pic[:2] + pic[4 + struct.unpack('>H', pic[4:6])[0]:]
        pic = pic[:2] + segment + pic[2:]
        if len(pic) + 4 <= n:
            best = pic
        k -= 1
    assert best is not None, n
    sos = best.index(b'\xFF\xDA')
    pad = n - len(best)
    return best[:sos] + b'\xFF\xFE' + struct.pack('>H', pad - 2) + bytes(pad - 4) + best[sos:]


def noise(n):
    return bytes(rnd.getrandbits(8) for _ in range(n))


class Buf:
    """A file built by placing bytes at offsets; TIFF directories with their
    values written after them."""

    def __init__(self, order='<'):
        self.b = bytearray()
        self.o = order

    def at(self, off, data):
        if len(self.b) < off + len(data):
            self.b.extend(b'\0' * (off + len(data) - len(self.b)))
        self.b[off:off + len(data)] = data

    def u16(self, off, v):
        self.at(off, struct.pack(self.o + 'H', v))

    def u32(self, off, v):
        self.at(off, struct.pack(self.o + 'I', v))

    def ifd(self, off, entries, nxt=0, base=0):
        """entries: (tag, type, count, value): an int is the value field, bytes
        longer than 4 are stored after the directory (their offsets counted
        from base). Returns the end of the directory's values."""
        n = len(entries)
        self.u16(off, n)
        cur = off + 2 + 12 * n + 4
        for i, (tag, typ, cnt, val) in enumerate(sorted(entries, key=lambda e: e[0])):
            e = off + 2 + 12 * i
            self.at(e, struct.pack(self.o + 'HHI', tag, typ, cnt))
            if isinstance(val, bytes):
                if len(val) <= 4:
                    self.at(e + 8, val.ljust(4, b'\0'))
                else:
                    self.at(cur, val)
                    self.u32(e + 8, cur - base)
                    cur += len(val) + (len(val) & 1)
            else:
                self.u32(e + 8, val)
        self.u32(off + 2 + 12 * n, nxt)
        return cur

    def data(self):
        return bytes(self.b)


def text(s):
    return s.encode() + b'\0'


def tiff_header(buf, magic, ifd0):
    buf.at(0, magic)
    buf.u32(4, ifd0)


# Each builder returns (bytes, type folder, size, p1off, p1len, p2off, p2len, name, created).

def nef():
    b = Buf('>')
    tiff_header(b, b'MM\0*', 8)
    make, model, date = text('NIKON CORPORATION'), text('NIKON D90'), text('2011:07:04 18:25:31')
    sub, exif, mn = 400, 600, 800
    b.ifd(8, [(0x010F, 2, len(make), make), (0x0110, 2, len(model), model), (0x0132, 2, len(date), date),
              (0x014A, 4, 1, sub), (0x8769, 4, 1, exif)])
    b.ifd(exif, [(0x927C, 7, 300, mn)])
    # Maker note: "Nikon" header, its own TIFF header at mn + 10, offsets from there.
    b.at(mn, b'Nikon\0\x02\x10\0\0')
    b.at(mn + 10, b'MM\0*\0\0\0\x08')
    pv = 200
    b.ifd(mn + 18, [(0x0004, 2, 8, b'RAW    \0'), (0x0011, 13, 1, pv)], base=mn + 10)
    preview = jpeg(900)
    b.ifd(mn + 10 + pv, [(0x0201, 4, 1, 1200), (0x0202, 4, 1, len(preview))])
    b.at(mn + 10 + 1200, preview)
    so, sbc = 4096, 6000
    b.ifd(sub, [(0x0100, 4, 1, 4288), (0x0101, 4, 1, 2848), (0x0111, 4, 1, so), (0x0117, 4, 1, sbc)])
    b.at(so, noise(sbc))
    return (b.data(), 'NEF', so + sbc, mn + 10 + 1200, len(preview), 0, 0,
            'NIKON CORPORATION NIKON D90-4288x2848-{s}', filetime('2011:07:04 18:25:31'))


def dng():
    b = Buf('<')
    tiff_header(b, b'II*\0', 8)
    make, model, date = text('Canon'), text('Canon EOS 5D'), text('2012:01:02 03:04:05')
    subs, raw, prev, crop = 500, 600, 800, 1000
    b.ifd(8, [(0x010F, 2, len(make), make), (0x0110, 2, len(model), model), (0x0132, 2, len(date), date),
              (0x014A, 4, 2, subs), (0xC612, 1, 4, b'\x01\x04\0\0')])
    b.u32(subs, raw)
    b.u32(subs + 4, prev)
    so, sbc = 4096, 8000
    b.ifd(raw, [(0x0111, 4, 1, so), (0x0117, 4, 1, sbc), (0xC620, 4, 2, crop)])
    b.u32(crop, 4368)
    b.u32(crop + 4, 2912)
    preview = jpeg(1500)
    pso = so + sbc + 100
    b.ifd(prev, [(0x0111, 4, 1, pso), (0x0117, 4, 1, len(preview))])
    b.at(so, noise(sbc))
    b.at(pso, preview)
    # A preview stored after the raw data ends the file. The crop size follows
    # the strip byte counts, where the walk of the raw directory has ended.
    return (b.data(), 'DNG', pso + len(preview), pso, len(preview), 0, 0, 'Canon Canon EOS 5D-{s}',
            filetime('2012:01:02 03:04:05'))


def arw():
    b = Buf('<')
    tiff_header(b, b'II*\0', 8)
    make, model = text('SONY'), text('ILCE-7')
    ifd1, sub = 300, 400
    thumb, preview = jpeg(600), jpeg(1200)
    b.ifd(8, [(0x010F, 2, len(make), make), (0x0110, 2, len(model), model), (0x014A, 4, 1, sub),
              (0x0201, 4, 1, 1000), (0x0202, 4, 1, len(preview))], nxt=ifd1)
    b.ifd(ifd1, [(0x0201, 4, 1, 2400), (0x0202, 4, 1, len(thumb))])
    so, sbc = 4096, 7000
    b.ifd(sub, [(0x0100, 3, 1, 6000), (0x0101, 3, 1, 4000), (0x0111, 4, 1, so), (0x0117, 4, 1, sbc)])
    b.at(1000, preview)
    b.at(2400, thumb)
    b.at(so, noise(sbc))
    return (b.data(), 'ARW', so + sbc, 1000, len(preview), 2400, len(thumb), 'SONY ILCE-7-6000x4000-{s}', 0)


def orf():
    b = Buf('<')
    b.at(0, b'IIRO')
    b.u32(4, 8)
    make, model = text('OLYMPUS IMAGING CORP.  '), text('E-M5')
    so, sbc = 2048, 5000
    b.ifd(8, [(0x0100, 4, 1, 4608), (0x0101, 4, 1, 3456), (0x0111, 4, 1, so), (0x0117, 4, 1, sbc),
              (0x010F, 2, len(make), make), (0x0110, 2, len(model), model)])
    b.at(so, noise(sbc))
    return (b.data(), 'ORF', so + sbc, 0, so + sbc, 0, 0, 'OLYMPUS IMAGING CORP.   E-M5-4608x3456-{s}', 0)


def cr2():
    b = Buf('<')
    b.at(0, b'II*\0')
    b.u32(4, 16)
    b.at(8, b'CR\x02\0')
    raw = 700
    b.u32(12, raw)
    make, model, date = text('Canon'), text('Canon EOS 7D'), text('2013:03:04 05:06:07')
    exif, preview = 400, jpeg(1000)
    b.ifd(16, [(0x010F, 2, len(make), make), (0x0110, 2, len(model), model), (0x0132, 2, len(date), date),
               (0x0111, 4, 1, 1024), (0x0117, 4, 1, len(preview)), (0x8769, 4, 1, exif)])
    b.ifd(exif, [(0xA002, 4, 1, 5184), (0xA003, 4, 1, 3456)])
    so, sbc = 4096, 9000
    b.ifd(raw, [(0x0111, 4, 1, so), (0x0117, 4, 1, sbc)])
    b.at(1024, preview)
    b.at(so, noise(sbc))
    return (b.data(), 'CR2', so + sbc, 1024, len(preview), 0, 0, 'Canon Canon EOS 7D-5184x3456-{s}',
            filetime('2013:03:04 05:06:07'))


def pef():
    b = Buf('>')
    tiff_header(b, b'MM\0*', 8)
    make, model = text('PENTAX Corporation'), text('PENTAX K-5')
    ifd1, ifd2 = 300, 400
    b.ifd(8, [(0x0100, 4, 1, 4928), (0x0101, 4, 1, 3264), (0x010F, 2, len(make), make),
              (0x0110, 2, len(model), model)], nxt=ifd1)
    b.ifd(ifd1, [(0x0100, 4, 1, 160)], nxt=ifd2)
    preview = jpeg(3000)
    b.ifd(ifd2, [(0x0201, 4, 1, 6000), (0x0202, 4, 1, len(preview))])
    b.at(600, noise(5000))
    b.at(6000, preview)
    return (b.data(), 'PEF', 6000 + len(preview), 6000, len(preview), 0, 0,
            'PENTAX Corporation PENTAX K-5-4928x3264-{s}', 0)


def tiff_doc():
    b = Buf('<')
    tiff_header(b, b'II*\0', 8)
    doc, model = text('NEWscan.tiff'), text('Scanner 9')
    so, sbc = 512, 3000
    b.ifd(8, [(0x0100, 3, 1, 50), (0x0101, 3, 1, 20), (0x010D, 2, len(doc), doc), (0x0110, 2, len(model), model),
              (0x0111, 4, 1, so), (0x0117, 4, 1, sbc)])
    b.at(so, noise(sbc))
    return (b.data(), 'TIFF', so + sbc, 0, so + sbc, 0, 0, 'NEWscanScanner 9-50x20-{s}', 0)


def x3f():
    b = Buf('<')
    b.at(0, b'FOVb')
    d = 2048
    preview = jpeg(2000)
    o = 512
    b.at(o, b'SECi\0\0\x02\0')
    b.u32(o + 16, 2640)
    b.u32(o + 20, 1760)
    b.at(o + 28, b'\xFF\xD8\xFF\xE1' + preview[4:])
    size = 6000
    b.at(d, b'SECd\0\0\x02\0')
    b.u32(d + 8, 1)
    b.u32(d + 12, o)
    b.u32(d + 16, len(preview) + 30)
    b.u32(d + 20, 0)
    b.u32(d + 72, size - 76)
    b.at(size - 1, b'\0')
    return (b.data(), 'X3F', size, o + 28, len(preview), 0, 0, '2640x1760-{s}', 0)


def mrw():
    b = Buf('>')
    h = 4088
    b.at(0, b'\0MRM')
    b.u32(4, h)
    b.at(8, b'\0PRD')
    b.u32(12, 24)
    b.u16(24, 100)    # height at e + 16
    b.u16(26, 150)    # width at e + 18
    b.at(32, b'\x0C')  # 12 bits a pixel at e + 24
    t = 64
    b.at(t - 8, b'\0TTW')
    b.u32(t - 4, 3600)
    make = text('MINOLTA')
    # The camera settings' TIFF at t (offsets from t): IFD0 with the maker
    # and the Exif directory, whose maker note holds the preview's offset
    # (0x0088) and length (0x0089). The camera stores the preview's first
    # byte wrong.
    preview = jpeg(2000, jfif=False)
    exif, mn, pv = 200, 300, 1000
    b.at(t, b'MM\0*\0\0\0\x08')
    b.ifd(t + 8, [(0x010F, 2, len(make), make), (0x8769, 4, 1, exif)], base=t)
    b.ifd(t + exif, [(0x927C, 7, 100, mn)], base=t)
    b.ifd(t + mn, [(0x0088, 4, 1, pv), (0x0089, 4, 1, len(preview))], base=t)
    b.at(t + pv, b'\0' + preview[1:])
    size = 12 * 100 * 150 // 8 + h + 8
    b.at(h + 8, noise(size - h - 8))
    return (b.data(), 'MRW', size, t + pv, len(preview), 0, 0, 'MINOLTA-150x100-{s}', 0)


def erf():
    b = Buf('<')
    tiff_header(b, b'II*\0', 8)
    desc, make, model = text('EPSON DSC'), text('SEIKO EPSON CORP.'), text('R-D1')
    date = text('2009:06:07 08:09:10')
    exif, mn = 400, 600
    b.ifd(8, [(0x010E, 2, len(desc), desc), (0x010F, 2, len(make), make), (0x0110, 2, len(model), model),
              (0x0132, 2, len(date), date), (0x8769, 4, 1, exif)])
    b.ifd(exif, [(0x927C, 7, 200, mn)])
    # Maker note: "EPSON" header, then a directory whose 0x0280 entry holds
    # the preview (offsets from the file's start). The camera stores its
    # first byte as 0xEE.
    preview = jpeg(3000, jfif=False)
    pv = 4096
    b.at(mn, b'EPSON\0\x01\0')
    b.ifd(mn + 8, [(0x0280, 7, len(preview), pv)])
    b.at(1024, noise(3000))
    b.at(pv, b'\xEE' + preview[1:])
    return (b.data(), 'ERF', pv + len(preview), pv, len(preview), 0, 0, 'EPSON DSC R-D1-{s}',
            filetime('2009:06:07 08:09:10'))


def dcr():
    b = Buf('>')
    tiff_header(b, b'MM\0*', 8)
    # "Kodak" stands eight bytes before the model text.
    b.at(300, b'Kodak\0\0\0')
    model = 308
    b.at(model, text('DCS Pro 14N'))
    sub, thumb = 400, 700
    b.ifd(8, [(0x00FE, 4, 1, 1), (0x0100, 4, 1, 16), (0x0101, 4, 1, 12), (0x0103, 3, 1, 1),
              (0x0110, 2, 12, model), (0x0111, 4, 1, thumb), (0x0117, 4, 1, 16 * 12 * 3),
              (0x014A, 4, 1, sub)])
    b.at(thumb, noise(16 * 12 * 3))
    so, sbc = 4096, 9000
    b.ifd(sub, [(0x00FE, 4, 1, 0), (0x0100, 4, 1, 4500), (0x0101, 4, 1, 3000), (0x0111, 4, 1, so),
                (0x0117, 4, 1, sbc)])
    b.at(so, noise(sbc))
    return (b.data(), 'DCR', so + sbc, 0, so + sbc, 0, 0, '', 0)


def raf():
    b = Buf('>')
    b.at(0, b'FUJIFILMCCD-RAW 0201FF383501')
    j = 148
    # An Exif JPEG whose little-endian TIFF (at J + 12) names the camera.
    exif = Buf('<')
    make, model = text('FUJIFILM'), text('X-T1')
    exif.at(0, b'II*\0')
    exif.u32(4, 8)
    exif.ifd(8, [(0x010F, 2, len(make), make), (0x0110, 2, len(model), model)])
    seg = b'Exif\0\0' + exif.data()
    preview = jpeg(1200, segment=b'\xFF\xE1' + struct.pack('>H', len(seg) + 2) + seg)
    raw_off, raw_len = 4096, 5000
    b.u32(j - 64, j)
    b.u32(j - 60, len(preview))
    b.u32(j - 48, raw_off)
    b.u32(j - 44, raw_len)
    b.at(j, preview)
    b.at(raw_off, noise(raw_len))
    return (b.data(), 'RAF', raw_off + raw_len, j, len(preview), 0, 0, 'FUJIFILM X-T1-{s}', 0)


def kodak_image():
    b = Buf('<')
    tiff_header(b, b'II*\0', 8)
    model = text('KODAK EASYSHARE Z1')
    b.ifd(8, [(0x0110, 2, len(model), model), (0x0201, 4, 1, 1024), (0x0202, 4, 1, 3000)])
    b.at(1024, jpeg(3000))
    return (b.data(), 'KDC', 4024, 0, 0, 0, 0, '', 0)


def leaf():
    b = Buf('>')
    tiff_header(b, b'MM\0*', 8)
    pk = 1024
    b.ifd(8, [(0x0100, 4, 1, 4000), (0x0101, 4, 1, 3000), (0x0144, 4, 1, 2048), (0x0145, 4, 1, 6000),
              (0x8606, 7, 1, pk)])
    # Leaf packets: "PKTS", version, 40-byte name, length, data.
    def packet(at, name, data):
        b.at(at, b'PKTS\0\0\0\x01' + name.ljust(40, b'\0') + struct.pack('>I', len(data)) + data)
        return at + 52 + len(data)
    preview = jpeg(800)
    p2 = packet(pk, b'camera_profile', b'profile-data')
    p3 = packet(p2, b'camera_name', b'Aptus 75')
    packet(p3, b'JPEG_preview_data', preview)
    b.at(2048, noise(6000))
    return (b.data(), 'MOS', 2048 + 6000, p3 + 52, len(preview), 0, 0, '4000x3000-{s}', 0)


def crw():
    b = Buf('<')
    h = 26
    b.at(0, b'II')
    b.u32(2, h)
    b.at(6, b'HEAPCCDR')
    preview = jpeg(1500)
    b.at(h, preview)
    m = h + len(preview) + 10
    b.at(m, b'\x31\x10\x22\x00\x00\x00')
    rec = m + 6
    props, name_off, info_off, cam_off = 2000, 0, 40, 100
    for tag, size, off in ((0x0816, 13, name_off), (0x1810, 20, info_off), (0x2807, 40, cam_off),
                           (0x2007, len(preview), 0), (0x300A, 500, props)):
        b.at(rec, struct.pack('<HII', tag, size, off))
        rec += 10
    r = 4000
    b.u32(rec, r - h)
    base = h + props
    b.at(base + name_off, b'CRW_0001.JPG\0')
    b.u32(base + info_off, 3072)
    b.u32(base + info_off + 4, 2048)
    b.at(base + cam_off + 32, b'Canon PowerShot G2\0')
    b.u16(r, 2)
    size = r + 10 * 2 + 6
    b.at(size - 1, b'\0')
    return (b.data(), 'CRW', size, h, len(preview), 0, 0, 'CRW_0001.JPGCanon PowerShot G2-3072x2048-{s}', 0)


def freehand_agd2():
    b = Buf('>')
    b.at(0, b'AGD2\xBE\xB8\xBB\xCD')
    p = 100
    b.u32(8, p)
    end = p + 14000 + 3000
    b.at(p + 14000, noise(3000))
    b.at(end - 12, b'PRVW')
    b.at(end - 8, b'\0' * 8)
    return (b.data(), 'FH', end, 0, 0, 0, 0, '', 0)


def freehand_new():
    b = Buf('>')
    b.at(0, b'\x1C\x01\x00\x00\x02\x00\x04\x1C')
    p, q = 500, 3000
    b.u32(88, p)
    b.u32(p + 103, q)
    b.at(p + 107, b'AG')
    size = p + q + 116
    b.at(size - 1, b'\0')
    return (b.data(), 'FH', size, 0, 0, 0, 0, '', 0)


def mcd():
    b = Buf('>')
    head = b'\0\0\x07\0'
    b.at(0, head)
    b.at(14, b'VW')
    # The first four bytes stand again at F; the first record starts 10
    # bytes before, so they are its length.
    f = 40
    b.at(f, head)
    r = f - 10
    b.at(r + 14, b'\x05\x79\x2C\xA4')
    r += 0x700
    size = 0
    for length, tag in ((78, b'junk'), (700, b'\0\0\0\0')):
        b.u32(r + 10, length)
        b.at(r + 14, tag)
        size = r + length + 10
        r += length
    b.u32(r + 10, 0)
    b.at(size + 64, b'\0')
    return (b.data(), 'MCD', size, 0, 0, 0, 0, '', 0)


def vectorworks():
    b = Buf('>')
    b.at(0, b'\x00\x00\x08\x58\x00\x00\x00\x00')
    b.at(58, b'VectorWorks')
    b.u32(84, 7777)
    b.at(7776, b'\0')
    return (b.data(), 'VWX', 7777, 0, 0, 0, 0, '', 0)


def indesign():
    b = Buf('<')
    b.at(0, noise(16))
    b.at(16, b'DOCUMENT')
    b.at(24, b'\x01')
    m = 9
    for page in (32768, 36864):
        for off in range(128, 4092, 4):
            b.u32(page + off, 3)
    b.u32(32768 + 500, m)
    w = (m + 1) * 4096
    xmp = b'<?xpacket begin="" id="x"?><x:xmpmeta/>' + b' ' * 300 + b'<?xpacket end="w"?>'
    x = w + 36 + 4096 * 2
    b.u32(x - 4, len(xmp))
    b.at(x, xmp)
    e = x + len(xmp)
    size = (e // 512 * 512 + 512 + 4095) // 4096 * 4096
    b.at(size - 1, b'\0')
    return (b.data(), 'INDD', size, 0, 0, 0, 0, '', 0)


def quark_v4():
    b = Buf('<')
    b.at(0, b'\0\0IIXPR3E\0E\0X')
    f = 100
    b.u32(1052, f)
    v = 20
    b.u32(f + 1060, v)
    g = (v + 1) * 1024 - 4
    # Links: FF (skip two blocks), then a block number, then the end.
    b.at(g, b'\0\0\0\xFF')
    b.u16(g + 4, 2)
    g2 = g + 2 * 1024
    b.u32(g2, 40)
    g3 = 40 * 1024 - 4
    b.u32(g3, 0)
    size = g3 + 102400
    b.at(size - 1, b'\0')
    return (b.data(), 'QXD', size, 0, 0, 0, 0, '', 0)


def aac():
    b = Buf('>')
    frames = [0, 300, 700, 1200]
    for f in frames:
        b.at(f, b'\xFF\xF9\x5C\x40' + noise(20))
    b.at(1300, noise(200))
    return (b.data(), 'AAC', frames[-1] + 4 + 1024, 0, 0, 0, 0, '', 0)


def real_audio():
    b = Buf('>')
    b.at(0, b'.ra\xFD\0\x04')
    b.at(8, b'.ra4')
    b.u32(12, 100)
    b.at(116, b'RaTC')
    b.u32(120, 5000)
    b.at(5123, b'\0')
    return (b.data(), 'RA', 5124, 0, 0, 0, 0, '', 0)


def realmedia():
    b = Buf('>')
    b.at(0, b'.RMF')
    b.u32(4, 18)
    p = 18
    b.at(p, b'PROP')
    b.u32(p + 4, 50)
    b.u32(p + 30, 75000)
    p += 50
    b.at(p, b'MDPR')
    props = b'\0\0\0\0Creation Date\0\0\0\0' + struct.pack('>H', 19) + b'2010-05-12 13:45:07'
    b.u32(p + 4, 60 + len(props))
    b.at(p + 60, props)
    p += 60 + len(props)
    b.at(p, b'DATA')
    b.u32(p + 4, 3000)
    p += 3000
    b.at(p, b'INDX')
    b.u32(p + 4, 20 + 14 * 5)
    b.u32(p + 10, 5)
    b.u32(p + 16, 0)
    size = p + 20 + 14 * 5
    b.at(size - 1, b'\0')
    return (b.data(), 'RM', size, 0, 0, 0, 0, '00-01-15-May 12, 2010 01-45 PM-{s}', filetime('2010-05-12 13:45:07'))


def bdav():
    b = Buf('>')
    n = 40
    for k in range(n):
        pkt = bytearray(noise(192))
        pkt[0:4] = struct.pack('>I', 1000 + 37 * k)
        pkt[4] = 0x47
        pkt[5] = 0x40 if k == 0 else 0x41
        b.at(192 * k, bytes(pkt))
    b.at(215, b'HDMV')
    # The time stamps of what follows fall back: the stream ends there.
    b.at(192 * n, struct.pack('>I', 5) + b'\x47' + noise(187))
    return (b.data(), 'M2TS', 192 * n, 0, 0, 0, 0, '', 0)


def moi():
    b = Buf('>')
    b.at(0, b'V6')
    b.u32(2, 1000)
    b.u16(6, 2010)
    b.at(8, bytes([5, 12, 13, 45]))
    b.u16(12, 7500)
    b.u16(218, 0x1234)
    b.u16(230, 0x1234)
    b.at(1001, b'\0')
    return (b.data(), 'MOI', 1002, 0, 0, 0, 0, '2010-05-1213-45-7-{s}', filetime('2010-05-12 13:45:07'))


def protools():
    b = Buf('>')
    b.at(0, b'\x03001')
    b.at(17, b'\0\x01')
    u = 256
    b.u16(u, 4)          # first block: 4 units
    p = 4 * u
    b.u16(u + p, 2)      # second block: 2 units
    q = 2 * u
    pos = u + p + q
    b.u16(pos, 4)        # another first-kind block
    pos += p
    b.at(pos, b'\x55' * (8192 - pos))
    return (b.data(), 'PTF', pos, 0, 0, 0, 0, '', 0)


def finale():
    b = Buf('>')
    b.at(0, b'ENIGMA BINARY')
    b.at(512, b'\0\x05')
    off = 512
    for length in (100, 250, 40):
        b.u32(off + 2, length)
        off += length
        b.at(off, b'\x00\x05')
    b.at(off, b'\0\x12')
    return (b.data(), 'MUS', off, 0, 0, 0, 0, '', 0)


def encore():
    b = Buf('>')
    b.at(0, b'SCO5')
    off = 470
    for ident, length, extra in ((b'TITL', 30, 8), (b'MEAS', 100, 62), (b'LINE', 10, 8)):
        b.at(off, ident)
        b.u32(off + 4, length)
        off += length + extra
    b.at(off, b'????')
    return (b.data(), 'ENC', off, 0, 0, 0, 0, '', 0)


def rps():
    b = Buf('>')
    b.at(0, b'FORM')
    b.u32(4, 10000)
    b.at(8, b'RPS2')
    b.at(10007, b'\0')
    return (b.data(), 'RPS', 10008, 0, 0, 0, 0, '', 0)


BUILDERS = [nef, dng, arw, orf, cr2, pef, tiff_doc, x3f, mrw, raf, kodak_image, leaf, crw, freehand_agd2,
            freehand_new, mcd, vectorworks, indesign, quark_v4, aac, real_audio, realmedia, bdav, moi, protools,
            finale, encore, rps, erf, dcr]


def main(out):
    sd = os.path.join(out, 'carve-synthetic')
    shutil.rmtree(sd, ignore_errors=True)
    os.makedirs(sd)
    img = os.path.join(out, 'carve-synthetic.img')
    pos = 8 * CLUSTER
    lines = []
    with open(img, 'wb') as f:
        f.write(rnd.randbytes(pos))
        for build in BUILDERS:
            data, folder, size, p1o, p1l, p2o, p2l, name, created = build()
            fname = build.__name__ + '.bin'
            with open(os.path.join(sd, fname), 'wb') as s:
                s.write(data)
            f.seek(pos)
            f.write(data)
            lines.append(f'{pos}\t{folder}\tcarve-synthetic/{fname}\t{size}\t{p1o}\t{p1l}\t{p2o}\t{p2l}\t{name}\t{created}')
            end = pos + len(data)
            nxt = (end + CLUSTER - 1) // CLUSTER * CLUSTER + rnd.randrange(2, 6) * CLUSTER
            f.write(rnd.randbytes(nxt - end))
            pos = nxt
        f.write(rnd.randbytes(16 * CLUSTER))
    with open(os.path.join(out, 'carve-synthetic.manifest'), 'w') as f:
        f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main(sys.argv[1])
