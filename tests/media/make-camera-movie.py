#!/usr/bin/env python3
"""make-camera-movie.py MOVIE FAT_IMAGE OUT_REBUILT

Writes a camera movie into the free space of a FAT image the way some
cameras leave it on a card: the media atom ("mdat", followed by a "skip"
atom) first, the header ("ftyp" of 24 bytes and "moov") some 4 KiB blocks
after it. MOVIE is a QuickTime file made by ffmpeg with its "moov" before
its "mdat" (-movflags +faststart). The header gets what the carver looks for
to know the camera (a "CNDA" block with EXIF naming "Canon EOS 60D") and,
at byte 1,886, the camera's field that says in which block the media data
began. The chunk offsets of "stco"/"co64" are moved so that the header
followed by the media atom (OUT_REBUILT, the movie as it is put together
again) plays. The media atom is put 64 KiB into the image's data area (an
empty volume's free space), the header 96 blocks after its end."""
import struct
import sys

movie_path, image_path, rebuilt_path = sys.argv[1], sys.argv[2], sys.argv[3]
src = open(movie_path, 'rb').read()

with open(image_path, 'rb') as img:
    boot = img.read(512)
bps, = struct.unpack('<H', boot[11:13])
reserved, = struct.unpack('<H', boot[14:16])
fats = boot[16]
root_entries, = struct.unpack('<H', boot[17:19])
fat_size, = struct.unpack('<H', boot[22:24])
if fat_size == 0:
    fat_size, = struct.unpack('<I', boot[36:40])
data_offset = (reserved + fats * fat_size) * bps + (root_entries * 32 + bps - 1) // bps * bps


def atoms(buf, start, end):
    p = start
    while p + 8 <= end:
        size, kind = struct.unpack('>I4s', buf[p:p + 8])
        head = 8
        if size == 1:
            size = struct.unpack('>Q', buf[p + 8:p + 16])[0]
            head = 16
        elif size == 0:
            size = end - p
        if size < head or p + size > end:
            raise SystemExit('bad atom at %d' % p)
        yield p, size, kind, head
        p += size


top = {kind: (p, size, head) for p, size, kind, head in atoms(src, 0, len(src))}
moov_at, moov_size, _ = top[b'moov']
mdat_at, mdat_size, mdat_head = top[b'mdat']
if moov_at > mdat_at:
    raise SystemExit('the movie needs its moov first')

# The camera's block: "CNDA", a JPEG APP1 start, then a TIFF block whose one
# entry (0x0110, the model) names the camera; the rest of the "free" atom is
# room for the field at byte 1,886 of the header.
model = b'Canon EOS 60D\0'
tiff = b'II*\0' + struct.pack('<I', 8) + struct.pack('<H', 1) + struct.pack('<HHII', 0x0110, 2, len(model), 26)
tiff += struct.pack('<I', 0) + model
cnda = b'CNDA' + b'\xFF\xD8\xFF\xE1' + struct.pack('>H', len(tiff) + 8) + b'Exif\0\0' + tiff
free_size = 2048
free = struct.pack('>I4s', free_size, b'free') + cnda
free += bytes(free_size - len(free))

ftyp = struct.pack('>I4s4sI4s4s', 24, b'ftyp', b'qt  ', 0x20070900, b'qt  ', b'CAEP')
children = src[moov_at + 8:moov_at + moov_size]
new_moov_size = 8 + len(free) + len(children)
header_len = len(ftyp) + new_moov_size
# The media atom follows the header in the rebuilt movie.
delta = (header_len + mdat_head) - (mdat_at + mdat_head)

moov = bytearray(struct.pack('>I4s', new_moov_size, b'moov') + free + children)


def move_offsets(buf, start, end):
    for p, size, kind, head in atoms(buf, start, end):
        if kind in (b'trak', b'mdia', b'minf', b'stbl', b'edts'):
            move_offsets(buf, p + head, p + size)
        elif kind == b'stco':
            n = struct.unpack('>I', buf[p + 12:p + 16])[0]
            for i in range(n):
                q = p + 16 + 4 * i
                buf[q:q + 4] = struct.pack('>I', struct.unpack('>I', buf[q:q + 4])[0] + delta)
        elif kind == b'co64':
            n = struct.unpack('>I', buf[p + 12:p + 16])[0]
            for i in range(n):
                q = p + 16 + 8 * i
                buf[q:q + 8] = struct.pack('>Q', struct.unpack('>Q', buf[q:q + 8])[0] + delta)


move_offsets(moov, 8 + len(free), len(moov))
header = ftyp + bytes(moov)
media = src[mdat_at:mdat_at + mdat_size] + struct.pack('>I4s', 300, b'skip') + bytes(292)

media_at = data_offset + 65536
blocks_apart = (len(media) + 4095) // 4096 + 96
head_at = media_at + blocks_apart * 4096
# The field: the media began this many blocks before the header, plus the
# header's own whole blocks (the size at byte 24 is the moov's).
field = (blocks_apart + new_moov_size // 4096) * 4096 + 123
header = bytearray(header)
if not 40 + len(cnda) <= 1886 <= 24 + 8 + free_size - 4:
    raise SystemExit('the field falls outside the free atom')
header[1886:1890] = struct.pack('<I', field)
header = bytes(header)

with open(image_path, 'r+b') as img:
    img.seek(0, 2)
    if head_at + len(header) + 4096 > img.tell():
        raise SystemExit('the image is too small for the movie')
    img.seek(media_at)
    img.write(media)
    img.seek(head_at)
    img.write(header)
open(rebuilt_path, 'wb').write(header + media)
