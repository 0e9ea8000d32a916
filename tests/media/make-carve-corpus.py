#!/usr/bin/env python3
"""Builds the carving corpus: real sample files made by Debian tools and a
few hand-built documents, laid into an image of random filler at
cluster-aligned offsets.

usage: make-carve-corpus.py OUTDIR

Writes OUTDIR/carve-samples/*, OUTDIR/carve.img and OUTDIR/carve.manifest
(one line per sample: byte offset, type folder, sample file, compare mode
"exact" or "prefix").
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import zipfile
import zlib

CLUSTER = 4096


def run(*args, **kw):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def ole2(stream_name, payload):
    """A minimal version-3 compound document: header, one FAT sector, one
    directory sector, then the stream's sectors (read through the FAT)."""
    sec = 512
    data_secs = (len(payload) + sec - 1) // sec
    # sector 0: FAT, sector 1: directory, sectors 2..: stream
    total = 2 + data_secs
    fat = [0xFFFFFFFD, 0xFFFFFFFE] + [i + 1 for i in range(2, 2 + data_secs - 1)] + [0xFFFFFFFE]
    fat += [0xFFFFFFFF] * (128 - len(fat))
    hdr = bytearray(512)
    hdr[0:8] = b'\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1'
    struct.pack_into('<HHHHH', hdr, 24, 0x3E, 3, 0xFFFE, 9, 6)
    struct.pack_into('<I', hdr, 44, 1)            # FAT sectors
    struct.pack_into('<I', hdr, 48, 1)            # first directory sector
    struct.pack_into('<I', hdr, 56, 4096)         # mini stream cutoff
    struct.pack_into('<I', hdr, 60, 0xFFFFFFFE)   # no mini FAT
    struct.pack_into('<I', hdr, 68, 0xFFFFFFFE)   # no DIFAT sectors
    struct.pack_into('<I', hdr, 76, 0)            # FAT sector 0
    for i in range(1, 109):
        struct.pack_into('<I', hdr, 76 + 4 * i, 0xFFFFFFFF)

    def entry(name, kind, start, size, child=0xFFFFFFFF):
        e = bytearray(128)
        u = name.encode('utf-16-le') + b'\0\0'
        e[0:len(u)] = u
        struct.pack_into('<H', e, 64, len(u))
        e[66] = kind
        e[67] = 1
        struct.pack_into('<III', e, 68, 0xFFFFFFFF, 0xFFFFFFFF, child)
        struct.pack_into('<II', e, 116, start, size)
        return bytes(e)

    directory = entry('Root Entry', 5, 0xFFFFFFFE, 0, 1) + entry(stream_name, 2, 2, len(payload))
    directory += b'\0' * (512 - len(directory))
    body = b''.join(struct.pack('<I', x) for x in fat) + directory
    body += payload + b'\0' * (data_secs * sec - len(payload))
    assert len(body) == total * sec
    return bytes(hdr) + body


def ooxml(path, with_descriptor):
    parts = {
        '[Content_Types].xml': '<?xml version="1.0"?><Types/>',
        '_rels/.rels': '<?xml version="1.0"?><Relationships/>',
        'word/document.xml': '<?xml version="1.0"?><w:document>' + 'Lorem ipsum ' * 400 + '</w:document>',
    }
    if not with_descriptor:
        with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
            for n, t in parts.items():
                z.writestr(n, t)
        return

    class Unseekable:
        def __init__(self, f):
            self.f = f
        def write(self, b):
            return self.f.write(b)
        def flush(self):
            self.f.flush()
        def tell(self):
            raise OSError('unseekable')
        def seek(self, *a):
            raise OSError('unseekable')
    with open(path, 'wb') as raw:
        with zipfile.ZipFile(Unseekable(raw), 'w', zipfile.ZIP_DEFLATED) as z:
            for n, t in parts.items():
                with z.open(n, 'w') as w:
                    w.write(t.encode())


def main(out):
    rnd = random.Random(20260613)
    sd = os.path.join(out, 'carve-samples')
    shutil.rmtree(sd, ignore_errors=True)
    os.makedirs(sd)
    s = lambda n: os.path.join(sd, n)
    samples = []  # (file, folder, mode)

    # Pictures (ImageMagick).
    run('convert', '-size', '320x200', 'plasma:fractal', '-seed', '7', s('a.jpg'))
    run('convert', '-size', '64x48', 'gradient:red-blue', s('b.png'))
    run('convert', '-size', '40x30', 'xc:green', '-fill', 'white', '-draw', 'circle 20,15 25,15', s('c.gif'))
    run('convert', '-size', '100x50', 'gradient:yellow-black', '-type', 'truecolor', 'BMP3:' + s('d.bmp'))
    run('convert', '-size', '60x40', 'gradient:white-navy', '-compress', 'RLE', s('e.psd'))
    samples += [('a.jpg', 'JPEG', 'exact'), ('b.png', 'PNG', 'exact'), ('c.gif', 'GIF', 'exact'),
                ('d.bmp', 'BMP', 'exact'), ('e.psd', 'PSD', 'exact')]

    # PostScript family and PDF (ghostscript, qpdf).
    ps = s('f.ps')
    with open(s('src.ps'), 'w') as f:
        f.write('%!PS\n/Helvetica findfont 24 scalefont setfont\n72 720 moveto (Carving test page) show\n'
                '72 690 moveto (%%EOF in a string) show\nshowpage\n')
    run('gs', '-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', '-sDEVICE=ps2write', '-sOutputFile=' + ps, s('src.ps'))
    run('gs', '-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', '-sDEVICE=eps2write', '-sOutputFile=' + s('g.eps'), s('src.ps'))
    run('gs', '-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', '-sDEVICE=pdfwrite', '-sOutputFile=' + s('h.pdf'), s('src.ps'))
    run('qpdf', '--linearize', s('h.pdf'), s('i.pdf'))
    samples += [('f.ps', 'PS', 'exact'), ('g.eps', 'EPS', 'exact'), ('h.pdf', 'PDF', 'prefix'),
                ('i.pdf', 'PDF', 'prefix')]

    # Archives.
    with open(s('zdata.txt'), 'w') as f:
        f.write('carving corpus text\n' * 300)
    run('zip', '-q', '-j', s('j.zip'), s('zdata.txt'), s('b.png'))
    ooxml(s('k.docx'), False)
    ooxml(s('l.docx'), True)
    samples += [('j.zip', 'ZIP', 'exact'), ('k.docx', 'DOCX', 'exact'), ('l.docx', 'DOCX', 'exact')]

    # Compound documents (hand-built: Word and Excel streams).
    with open(s('n.doc'), 'wb') as f:
        f.write(ole2('WordDocument', bytes(rnd.getrandbits(8) for _ in range(5000))))
    with open(s('o.xls'), 'wb') as f:
        f.write(ole2('Workbook', bytes(rnd.getrandbits(8) for _ in range(3000))))
    samples += [('n.doc', 'DOC', 'exact'), ('o.xls', 'XLS', 'exact')]

    # Text, mail, calendar.
    with open(s('p.html'), 'wb') as f:
        f.write(b'<html>\r\n<head><title>Carving Report</title></head>\r\n<body><p>' + b'text ' * 200 +
                b'</p></body>\r\n</html>\r\n')
    msg = (b'Return-Path: <a@example.org>\nFrom: a@example.org\nTo: b@example.org\nSubject: Hello\n'
           b'Mime-Version: 1.0\n\nBody of the message.\n')
    plist = (b'<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n'
             b'\t<key>subject</key>\n\t<string>Quarterly figures</string>\n' + b'\t<key>x</key><real>1</real>\n' * 8 +
             b'</dict>\n</plist>\n')
    with open(s('q.emlx'), 'wb') as f:
        f.write(str(len(msg)).encode() + b'\n' + msg + plist)
    with open(s('r.ics'), 'wb') as f:
        f.write(b'BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//carve//test//EN\r\nBEGIN:VEVENT\r\n'
                b'UID:1@example.org\r\nDTSTART:20260101T100000Z\r\nSUMMARY:Meeting\r\nEND:VEVENT\r\n'
                b'END:VCALENDAR\r\n')
    samples += [('p.html', 'HTML', 'exact'), ('q.emlx', 'EMLX', 'exact'), ('r.ics', 'ICS', 'exact')]

    # BinHex (macutils), with the header line most BinHex 4.0 writers use.
    try:
        hqx = subprocess.run(['binhex', '-d', s('zdata.txt')], check=True, capture_output=True).stdout
        body = hqx[hqx.index(b'\n') + 1:]
        with open(s('m.hqx'), 'wb') as f:
            f.write(b'(This file must be converted with BinHex 4.0)\n' + body)
        samples.append(('m.hqx', 'HQX', 'exact'))
    except (OSError, ValueError, subprocess.CalledProcessError):
        pass

    # The image: random filler with each sample at a cluster boundary and
    # random gaps between them.
    img = os.path.join(out, 'carve.img')
    pos = 16 * CLUSTER
    placed = []
    with open(img, 'wb') as f:
        f.write(rnd.randbytes(pos))
        for name, folder, mode in samples:
            data = open(s(name), 'rb').read()
            f.seek(pos)
            f.write(data)
            placed.append((pos, folder, name, mode))
            end = pos + len(data)
            gap = (rnd.randrange(2, 24)) * CLUSTER
            nxt = (end + CLUSTER - 1) // CLUSTER * CLUSTER + gap
            f.write(rnd.randbytes(nxt - end))
            pos = nxt
        f.write(rnd.randbytes(64 * CLUSTER))
    with open(os.path.join(out, 'carve.manifest'), 'w') as f:
        for p, folder, name, mode in placed:
            f.write(f'{p}\t{folder}\tcarve-samples/{name}\t{mode}\n')


if __name__ == '__main__':
    main(sys.argv[1])
