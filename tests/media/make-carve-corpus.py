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


def minimal_pdf():
    """A one-page PDF with a text stream and its cross-reference table."""
    text = b'BT /F1 24 Tf 72 720 Td (Carving test page) Tj ET\n' * 20
    objs = [b'<< /Type /Catalog /Pages 2 0 R >>',
            b'<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
            b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R '
            b'/Resources << /Font << /F1 5 0 R >> >> >>',
            b'<< /Length %d >>\nstream\n' % len(text) + text + b'endstream',
            b'<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>']
    out = b'%PDF-1.4\n'
    offsets = []
    for i, o in enumerate(objs, 1):
        offsets.append(len(out))
        out += b'%d 0 obj\n' % i + o + b'\nendobj\n'
    xref = len(out)
    out += b'xref\n0 6\n0000000000 65535 f \n' + b''.join(b'%010d 00000 n \n' % o for o in offsets)
    return out + b'trailer\n<< /Root 1 0 R /Size 6 >>\nstartxref\n%d\n%%%%EOF\n' % xref


def incremental_update(src, dst):
    """Appends an incremental update to a PDF with a classic trailer: one new
    information object, a cross-reference section for it and a trailer whose
    /Prev names the first section."""
    import re
    base = open(src, 'rb').read()
    prev = int(re.findall(rb'startxref\s+(\d+)', base)[-1])
    trailer = re.findall(rb'trailer\s*<<(.*?)>>\s*startxref', base, re.S)[-1]
    size = int(re.search(rb'/Size (\d+)', trailer).group(1))
    root = re.search(rb'/Root (\d+ \d+ R)', trailer).group(1)
    obj = b'%d 0 obj\n<< /Producer (carving test update) >>\nendobj\n' % size
    at = len(base)
    update = obj + b'xref\n0 1\n0000000000 65535 f \n%d 1\n%010d 00000 n \n' % (size, at)
    update += b'trailer\n<< /Size %d /Root %s /Info %d 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n' % (
        size + 1, root, size, prev, at + len(obj))
    with open(dst, 'wb') as f:
        f.write(base + update)


def media(sd, samples):
    """Camera-raw TIFFs, audio and movies made by Debian's media tools, a
    second or less each (the MP3s must pass 512 KiB to be carved)."""
    s = lambda n: os.path.join(sd, n)
    # TIFF pictures in both byte orders, and one that exiftool marks as DNG
    # (its image in IFD0, after the directory).
    run('convert', '-size', '64x48', 'gradient:red-blue', s('t1.tif'))
    run('convert', '-seed', '3', '-size', '80x40', 'plasma:fractal', '-endian', 'MSB', '-compress', 'lzw', s('t2.tif'))
    shutil.copy(s('t1.tif'), s('t3.dng'))
    run('exiftool', '-q', '-overwrite_original', '-DNGVersion=1.4.0.0', '-Make=Testcam', '-Model=Model 1',
        '-ModifyDate=2020:01:02 03:04:05', s('t3.dng'))
    samples += [('t1.tif', 'TIFF', 'exact'), ('t2.tif', 'TIFF', 'exact'), ('t3.dng', 'DNG', 'exact')]

    # Audio.
    run('sox', '-n', '-r', '8000', '-c', '1', '-b', '16', '-e', 'signed', s('u.wav'), 'synth', '1', 'sine', '440')
    run('sox', '-n', '-r', '8000', '-c', '1', '-b', '16', s('u.aiff'), 'synth', '1', 'sine', '440')
    run('sox', '-n', '-r', '8000', '-c', '1', '-b', '16', s('u.au'), 'synth', '0.5', 'sine', '440')
    run('sox', '-R', '-n', '-r', '44100', '-c', '2', '-b', '16', s('noise.wav'), 'synth', '25', 'whitenoise', 'vol',
        '0.5')
    run('lame', '--quiet', '-b', '320', '--tt', 'Song', '--add-id3v2', s('noise.wav'), s('cbr.mp3'))
    run('lame', '--quiet', '-V0', s('noise.wav'), s('vbr.mp3'))
    os.remove(s('noise.wav'))
    run('oggenc', '-Q', '-t', 'Ballad', '-o', s('u.ogg'), s('u.wav'))
    run('speexenc', '--quiet', s('u.wav'), s('u.spx'))
    with open(s('tune.abc'), 'w') as f:
        f.write('X:1\nT:Tune\nM:4/4\nL:1/8\nK:C\nCDEF GABc|cBAG FEDC|\n')
    run('abc2midi', s('tune.abc'), '-o', s('u.mid'))
    samples += [('u.wav', 'WAV', 'exact'), ('u.aiff', 'AIFF', 'exact'), ('u.au', 'AU', 'exact'),
                ('cbr.mp3', 'MP3', 'exact'), ('vbr.mp3', 'MP3', 'exact'), ('u.ogg', 'OGG', 'exact'),
                ('u.spx', 'OGG', 'exact'), ('u.mid', 'MIDI', 'exact')]

    # Movies (ffmpeg, test pattern and tone, one second). ffmpeg's BDAV
    # streams are left out: they open with a service table instead of the
    # program map that names "HDMV" at byte 215, and their arrival time
    # stamps do not rise, so they are no M2TS files to the carving rules;
    # the synthetic corpus holds one.
    ff = ['ffmpeg', '-hide_banner', '-loglevel', 'error', '-y', '-fflags', '+bitexact']
    pic = ['-f', 'lavfi', '-i', 'testsrc=size=64x48:rate=25:duration=1']
    tone = ['-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=8000:duration=1']
    both = pic + tone
    movies = [
        ('v.mov', 'MOV', both + ['-c:v', 'mpeg4', '-c:a', 'pcm_s16le', '-metadata', 'title=Holiday', '-shortest']),
        ('v.mp4', 'MP4', both + ['-c:v', 'mpeg4', '-c:a', 'aac', '-shortest']),
        ('v.m4a', 'M4A', tone + ['-c:a', 'aac']),
        ('v.3gp', '3GP', both + ['-c:v', 'h263', '-s', '128x96', '-c:a', 'aac', '-shortest']),
        ('v.wmv', 'WMV', both + ['-c:v', 'wmv2', '-c:a', 'wmav2', '-shortest']),
        ('v.wma', 'WMA', tone + ['-c:a', 'wmav2']),
        ('v.avi', 'AVI', both + ['-c:v', 'mjpeg', '-c:a', 'pcm_s16le', '-shortest']),
        ('divx.avi', 'AVI', both + ['-c:v', 'mpeg4', '-vtag', 'DIVX', '-c:a', 'pcm_s16le', '-shortest']),
        ('v.mkv', 'MKV', both + ['-c:v', 'mpeg4', '-c:a', 'pcm_s16le', '-metadata', 'title=Trip', '-shortest']),
        # WebM: a 31-byte EBML header, the segment at 36.
        ('v.webm', 'MKV', both + ['-c:v', 'libvpx', '-c:a', 'libvorbis', '-shortest']),
        ('v.flv', 'FLV', both + ['-c:v', 'flv', '-c:a', 'adpcm_swf', '-ar', '11025', '-shortest']),
        ('v.swf', 'SWF', pic + ['-c:v', 'flv', '-an']),
        ('v.vob', 'VOB', both + ['-c:v', 'mpeg2video', '-c:a', 'mp2', '-ar', '48000', '-shortest', '-f', 'vob']),
        ('v1.mpg', 'MPEG', both + ['-c:v', 'mpeg1video', '-c:a', 'mp2', '-ar', '44100', '-shortest', '-f', 'mpeg']),
        ('es.mpg', 'MPEG', pic + ['-c:v', 'mpeg1video', '-f', 'mpeg1video']),
        ('u.mp2', 'MP2', tone + ['-c:a', 'mp2', '-ar', '44100', '-f', 'mp2']),
        ('v.ogv', 'OGV', both + ['-c:v', 'libtheora', '-c:a', 'libvorbis', '-shortest']),
        ('v.mxf', 'MXF', pic + ['-c:v', 'mpeg2video', '-f', 'mxf']),
    ]
    # One encoder thread: the streams come out the same on any machine.
    for name, folder, args in movies:
        run(*ff, *args, '-threads', '1', s(name))
        samples.append((name, folder, 'exact'))
    # A video elementary stream ends with its sequence end code, which
    # ffmpeg leaves out; the stream is carved up to that code.
    with open(s('es.mpg'), 'ab') as f:
        f.write(b'\x00\x00\x01\xB7')


def main(out):
    rnd = random.Random(20260613)
    sd = os.path.join(out, 'carve-samples')
    shutil.rmtree(sd, ignore_errors=True)
    os.makedirs(sd)
    s = lambda n: os.path.join(sd, n)
    samples = []  # (file, folder, mode)

    # Pictures (ImageMagick).
    run('convert', '-seed', '7', '-size', '320x200', 'plasma:fractal', s('a.jpg'))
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
    # A one-page document written by qpdf (from a hand-made source without
    # XMP metadata, which would make it an Illustrator file to the carving
    # rules), and the same file with an incremental update appended (a new
    # object, its xref section and a trailer pointing back at the first):
    # qpdf --check accepts it.
    with open(s('src.pdf'), 'wb') as f:
        f.write(minimal_pdf())
    run('qpdf', '--object-streams=disable', s('src.pdf'), s('qpdf.pdf'))
    os.remove(s('src.pdf'))
    incremental_update(s('qpdf.pdf'), s('qpdf-update.pdf'))
    run('qpdf', '--check', s('qpdf-update.pdf'))
    samples += [('f.ps', 'PS', 'exact'), ('g.eps', 'EPS', 'exact'), ('h.pdf', 'PDF', 'exact'),
                ('i.pdf', 'PDF', 'exact'), ('qpdf.pdf', 'PDF', 'exact'), ('qpdf-update.pdf', 'PDF', 'exact')]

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
    # An HTML5 page as editors write it: lower-case document type, LF line ends.
    with open(s('p5.html'), 'wb') as f:
        f.write(b'<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n<title>Trip notes</title>\n'
                b'</head>\n<body>\n' + b'<p>Day by day.</p>\n' * 60 + b'</body>\n</html>\n')
    samples += [('p.html', 'HTML', 'exact'), ('p5.html', 'HTML', 'exact'), ('q.emlx', 'EMLX', 'exact'),
                ('r.ics', 'ICS', 'exact')]

    # BinHex (macutils), with the header line most BinHex 4.0 writers use.
    try:
        hqx = subprocess.run(['binhex', '-d', s('zdata.txt')], check=True, capture_output=True).stdout
        body = hqx[hqx.index(b'\n') + 1:]
        with open(s('m.hqx'), 'wb') as f:
            f.write(b'(This file must be converted with BinHex 4.0)\n' + body)
        samples.append(('m.hqx', 'HQX', 'exact'))
    except (OSError, ValueError, subprocess.CalledProcessError):
        pass

    media(sd, samples)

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
