#!/usr/bin/env python3
"""make-camera-card.py OUTDIR: camera cards whose movies lie the way some
cameras write them - the media atom ("mdat") first, the header atoms (a
24-byte "ftyp", then "moov") some 4,096-byte blocks after it - with no
directory entries pointing at them.

The movies are made by ffmpeg (MPEG-4 video and AAC audio, two seconds).
Each header gets a "CNDA" atom at the front of its "moov" that carries the
camera's model (an Exif block, as the camera writes it) and, at the model's
field offset, the block count that tells how far back the media begins.
The chunk offsets of the header are moved to where the media follows the
header in the rebuilt file.

Writes the same card three times, OUTDIR/card-fat.img (FAT16, mkfs.fat),
card-exfat.img (mkfs.exfat) and card-ntfs.img (mkntfs), 32 MiB with 4 KiB
clusters, the files in free clusters; and for
each movie OUTDIR/<name>.expected (the file a rebuild gives: header, media
atom, a "skip" atom that directly follows it; or the header alone where the
media lies too far back to be found), OUTDIR/movie.orig (ffmpeg's own file,
the same movie in each) and OUTDIR/card.txt: name, expected size, header
size, rebuilt (1/0).

Beside them two camera raws with embedded JPEG previews (made by ffmpeg):
a Canon CR2 (preview and thumbnail) and an Epson ERF (its preview's first
byte 0xEE as the camera stores it), also written as OUTDIR/picture.cr2 and
OUTDIR/picture.erf.
"""
import os
import struct
import subprocess
import sys

BLOCK = 4096
SECTOR = 512

# model, its kind's field offset from the header's start
MODELS = {
    "Canon EOS 60D": 1886,
    "Canon PowerShot A810": 4542,
    "Canon EOS 650D": 1910,
}

# name, model, blocks further back than the field states where the media
# really lies, 64-bit media size, skip atom, first cluster of the media
MOVIES = [
    ("near", "Canon EOS 650D", 0, False, True, 100),
    ("further", "Canon PowerShot A810", 4, True, False, 400),
    ("toofar", "Canon EOS 60D", 5, False, False, 700),
]

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl", b"edts", b"dinf"}


def atoms(data, start=0, end=None):
    end = len(data) if end is None else end
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        head = 8
        if size == 1:
            size = struct.unpack(">Q", data[at + 8:at + 16])[0]
            head = 16
        if size < head or at + size > end:
            raise ValueError("bad atom at %d" % at)
        yield at, size, head, kind
        at += size


def shift_offsets(moov, delta):
    """Moves every chunk offset (stco, co64) inside the movie atom by delta."""
    moov = bytearray(moov)

    def walk(start, end):
        for at, size, head, kind in atoms(moov, start, end):
            if kind in CONTAINERS:
                walk(at + head, at + size)
            elif kind == b"stco":
                count = struct.unpack(">I", moov[at + 12:at + 16])[0]
                for i in range(count):
                    p = at + 16 + 4 * i
                    struct.pack_into(">I", moov, p, struct.unpack(">I", moov[p:p + 4])[0] + delta)
            elif kind == b"co64":
                count = struct.unpack(">I", moov[at + 12:at + 16])[0]
                for i in range(count):
                    p = at + 16 + 8 * i
                    struct.pack_into(">Q", moov, p, struct.unpack(">Q", moov[p:p + 8])[0] + delta)

    walk(8, len(moov))
    return bytes(moov)


def camera_atom(model, size):
    """A "CNDA" atom of `size` bytes: an Exif block naming the camera."""
    atom = bytearray(size)
    struct.pack_into(">I4s", atom, 0, size, b"CNDA")
    atom[8:12] = b"\xff\xd8\xff\xe1"
    struct.pack_into(">H", atom, 12, 2 + 6 + 200)
    atom[14:20] = b"Exif\0\0"
    tiff = 20
    atom[tiff:tiff + 8] = b"II*\0\x08\0\0\0"
    text = model.encode() + b"\0"
    # one entry: the model (tag 0x0110, ASCII) 100 bytes into the TIFF block
    struct.pack_into("<HHHII", atom, tiff + 8, 1, 0x0110, 2, len(text), 100)
    atom[tiff + 100:tiff + 100 + len(text)] = text
    return atom


def make_movie(work):
    path = os.path.join(work, "movie.orig")
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y",
                    "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=2",
                    "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
                    "-c:v", "mpeg4", "-q:v", "10", "-c:a", "aac", "-b:a", "32k",
                    "-movflags", "faststart", "-f", "mov", path], check=True)
    return path


def build(data, model, further, large, skip):
    found = {kind: (at, size, head) for at, size, head, kind in atoms(data)}
    m_at, m_size, m_head = found[b"moov"]
    d_at, d_size, d_head = found[b"mdat"]
    payload = data[d_at + d_head:d_at + d_size]
    front = 5200  # covers every kind's field offset
    field = MODELS[model]
    header_size = m_size + front  # the movie atom with the camera atom in it
    media_head = 16 if large else 8
    delta = (24 + header_size + media_head) - (d_at + d_head)
    children = shift_offsets(data[m_at:m_at + m_size], delta)[8:]
    moov = bytearray(struct.pack(">I4s", header_size, b"moov") + camera_atom(model, front) + children)
    ftyp = struct.pack(">I4s4sI4s4s", 24, b"ftyp", b"qt  ", 0x20070900, b"qt  ", b"CAEP")
    media = (struct.pack(">I4sQ", 1, b"mdat", 16 + len(payload)) if large
             else struct.pack(">I4s", 8 + len(payload), b"mdat")) + payload
    if skip:
        media += struct.pack(">I4s", 8 + 600, b"skip") + b"\x5a" * 600
    # The field counts the media's blocks plus the header's own.
    blocks = (len(media) + BLOCK - 1) // BLOCK
    value = (blocks + header_size // BLOCK) * BLOCK + 123
    struct.pack_into("<I", moov, field - 24, value)
    header = ftyp + bytes(moov)
    return header, media, blocks + further


def jpeg(work, name, source, size):
    path = os.path.join(work, name)
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "%s=size=%s" % (source, size), "-frames:v", "1", "-q:v", "5", path], check=True)
    with open(path, "rb") as f:
        data = f.read()
    os.remove(path)
    return data


def without_app_segments(data):
    """The JPEG without its APPn and comment segments: quantization tables first."""
    out, at = bytearray(data[:2]), 2
    while data[at] == 0xFF and (0xE0 <= data[at + 1] <= 0xEF or data[at + 1] == 0xFE):
        at += 2 + struct.unpack(">H", data[at + 2:at + 4])[0]
    return bytes(out + data[at:])


def directory(order, base, entries, following):
    """A TIFF directory at file offset base: (tag, type, count, value bytes)
    entries, sorted; values over four bytes stored after it."""
    body = bytearray(struct.pack(order + "H", len(entries)))
    extra = bytearray()
    extra_at = base + 2 + 12 * len(entries) + 4
    for tag, kind, count, value in sorted(entries):
        if len(value) <= 4:
            body += struct.pack(order + "HHI", tag, kind, count) + value.ljust(4, b"\0")
        else:
            body += struct.pack(order + "HHII", tag, kind, count, extra_at + len(extra))
            extra += value + (b"\0" if len(value) % 2 else b"")
    body += struct.pack(order + "I", following)
    return bytes(body + extra)


def text(value):
    return (value.encode() + b"\0",)


def canon_raw(preview, thumbnail):
    """A CR2: IFD0's strip is the preview, IFD1 the thumbnail, the raw
    directory (named in the header) the sensor data, which ends the file."""
    le = lambda v: struct.pack("<I", v)
    preview_at = 1024
    thumb_at = preview_at + len(preview)
    raw_at = (thumb_at + len(thumbnail) + 511) // 512 * 512
    raw = bytes((i * 7 + 3) & 0xFF for i in range(24000))
    ifd0 = directory("<", 16, [(0x10F, 2, 6, b"Canon\0"), (0x110, 2, 13, b"Canon EOS 5D\0"),
                               (0x111, 4, 1, le(preview_at)), (0x117, 4, 1, le(len(preview)))], 512)
    ifd1 = directory("<", 512, [(0x201, 4, 1, le(thumb_at)), (0x202, 4, 1, le(len(thumbnail)))], 0)
    ifd3 = directory("<", 768, [(0x103, 3, 1, struct.pack("<H", 6)), (0x111, 4, 1, le(raw_at)),
                                (0x117, 4, 1, le(len(raw)))], 0)
    f = bytearray(raw_at + len(raw))
    f[0:16] = b"II*\0" + le(16) + b"CR\x02\x00" + le(768)
    for at, part in ((16, ifd0), (512, ifd1), (768, ifd3), (preview_at, preview), (thumb_at, thumbnail),
                     (raw_at, raw)):
        f[at:at + len(part)] = part
    return bytes(f)


def epson_raw(preview):
    """An ERF: the maker note's preview ends the file; its first byte is
    0xEE on the card, as the camera writes it."""
    le = lambda v: struct.pack("<I", v)
    exif_at, note_at, preview_at = 512, 768, 4096
    note = bytearray(b"EPSON\0\x01\0")
    note += directory("<", note_at + 8, [(0x0280, 7, len(preview), le(preview_at))], 0)
    ifd0 = directory("<", 8, [(0x10E, 2, 18, b"EPSON DSC PICTURE\0"), (0x10F, 2, 18, b"SEIKO EPSON CORP.\0"),
                              (0x110, 2, 6, b"R-D1\0\0"), (0x8769, 4, 1, le(exif_at))], 0)
    exif = directory("<", exif_at, [(0x927C, 7, len(note), le(note_at))], 0)
    f = bytearray(preview_at + len(preview))
    f[0:8] = b"II*\0" + le(8)
    for at, part in ((8, ifd0), (exif_at, exif), (note_at, note), (preview_at, b"\xee" + preview[1:])):
        f[at:at + len(part)] = part
    return bytes(f)


def format_card(card, fs):
    """A fresh 32 MiB volume; returns (the sector of cluster 2, sectors per cluster)."""
    if os.path.exists(card):
        os.remove(card)
    with open(card, "wb") as f:
        f.truncate(32 * 1024 * 1024)
    if fs == "exfat":
        subprocess.run(["mkfs.exfat", "-c", "4096", "-L", "EOS_DIGITAL", card], check=True, stdout=subprocess.DEVNULL)
    elif fs == "ntfs":
        subprocess.run(["mkntfs", "-F", "-Q", "-q", "-c", "4096", "-L", "EOS_DIGITAL", card], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    else:
        subprocess.run(["mkfs.fat", "-F", "16", "-s", "8", "-n", "EOS_DIGITAL", card], check=True,
                       stdout=subprocess.DEVNULL)
    with open(card, "rb") as f:
        boot = f.read(SECTOR)
    if fs == "exfat":
        return struct.unpack("<I", boot[88:92])[0], 1 << boot[109]
    if fs == "ntfs":
        # Clusters count from the volume's start; mkntfs leaves clusters
        # 1,300 to 2,600 of this size free.
        return (1300 + 2) * boot[13], boot[13]
    reserved, fats = struct.unpack("<H", boot[14:16])[0], boot[16]
    roots, fat_sectors = struct.unpack("<H", boot[17:19])[0], struct.unpack("<H", boot[22:24])[0]
    return reserved + fats * fat_sectors + roots * 32 // SECTOR, boot[13]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    # What goes on the cards: (first cluster, bytes) and the expected files.
    placed = []
    lines = []
    with open(make_movie(out), "rb") as m:
        movie = m.read()
    for name, model, further, large, skip, cluster in MOVIES:
        header, media, back = build(movie, model, further, large, skip)
        placed.append((cluster, media))
        placed.append((cluster + back, header))
        rebuilt = further <= 4
        expected = header + media if rebuilt else header
        with open(os.path.join(out, name + ".expected"), "wb") as e:
            e.write(expected)
        lines.append("%s\t%d\t%d\t%d\n" % (name, len(expected), len(header), int(rebuilt)))
    # Camera raws with embedded previews, each at a cluster of its own.
    big = jpeg(out, "big.jpg", "testsrc", "320x240")
    small = jpeg(out, "small.jpg", "testsrc2", "160x120")
    pictures = [("picture.cr2", canon_raw(big, small), 1000),
                ("picture.erf", epson_raw(without_app_segments(big)), 1100)]
    for name, data, cluster in pictures:
        placed.append((cluster, data))
        with open(os.path.join(out, name), "wb") as p:
            p.write(data)
    with open(os.path.join(out, "card.txt"), "w") as t:
        t.writelines(lines)
    for fs in ("fat", "exfat", "ntfs"):
        card = os.path.join(out, "card-%s.img" % fs)
        data_start, cluster_sectors = format_card(card, fs)
        with open(card, "r+b") as f:
            for cluster, data in placed:
                f.seek((data_start + (cluster - 2) * cluster_sectors) * SECTOR)
                f.write(data)


if __name__ == "__main__":
    main()
