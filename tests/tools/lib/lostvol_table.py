#!/usr/bin/env python3
"""lostvol_table.py [OPTION...] BKPROBE [BKPROBE_OTHER...]: the lost-partition
table. Cards and disks with and without partition tables, sector 0 zeroed,
old volumes behind partitions made over them, disk images kept as files in
volumes; each searched by `bkprobe lostvol --quick` and `--deep`, one cell a
row and mode per build.

Options:
  --rows ERE     only the rows whose name matches ERE
  --modes LIST   the modes run, of "quick deep" (default both)
  --jobs N       rows run at once (default 2)
  --work DIR     the folder for images and outcomes, kept (default: a
                 temporary one, removed at the end)
  --out FILE     the outcomes of the first build (records.py's form); with
                 more builds, FILE.1, FILE.2, ... hold the others'
  --list         print the rows and what each holds, run nothing

A row's truth is the volumes it holds: those the search must list
("required": a volume as made, or one a newer partition table or a zeroed
sector 0 lost) and those it may list or not ("optional": an old volume a
newer partition was made over, a volume in a disk image kept as a file). A
cell is "row mode exit right total part wrong elsewhere" (records.py):
  right      required volumes listed at their start with their file system
             and, for a volume found by its boot sector, its sector count
  total      required volumes
  part       required volumes listed at their start with their file system
             but another size
  wrong      volumes listed that are none of the row's (required or
             optional) at their start: a volume where there is none, or of
             another file system
  elsewhere  0 (a volume has no other place)
  said       0 (a volume found is not a guess of bytes)
With more builds than one the cells are printed beside each other, and the
cells where the first build is worse than another one are marked (records.py's
rule).

The images are sparse, made by mkfs.fat, mkntfs, mkfs.exfat and sfdisk; the
files in FAT volumes are copied in by mcopy, those in NTFS ones by ntfscp,
their bytes from seeded_files.py.
"""
import concurrent.futures
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # nothing written into the source tree
import records  # noqa: E402
import seeded_files  # noqa: E402

S = 512
MiB = 2048  # sectors
TIMEOUT = 120


def sh(*cmd, **kw):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    if r.returncode != 0:
        raise RuntimeError('%s: exit %d: %s' % (' '.join(cmd), r.returncode, r.stderr.decode(errors='replace')[-300:]))
    return r.stdout


def sparse(path, sectors):
    with open(path, 'wb') as f:
        f.truncate(sectors * S)


def data_regions(path):
    """(offset, length) of the parts of a sparse file that hold data."""
    fd = os.open(path, os.O_RDONLY)
    try:
        end = os.fstat(fd).st_size
        pos = 0
        while pos < end:
            try:
                start = os.lseek(fd, pos, os.SEEK_DATA)
            except OSError:
                break
            stop = os.lseek(fd, start, os.SEEK_HOLE)
            yield start, stop - start
            pos = stop
    finally:
        os.close(fd)


def splice(disk, sector, volume):
    """The volume image written into the disk image at sector, its holes left."""
    with open(volume, 'rb') as src, open(disk, 'r+b') as dst:
        for off, length in data_regions(volume):
            src.seek(off)
            dst.seek(sector * S + off)
            while length > 0:
                block = src.read(min(length, 1 << 20))
                dst.write(block)
                length -= len(block)


def poke(disk, sector, data):
    with open(disk, 'r+b') as f:
        f.seek(sector * S)
        f.write(data)


def zero(disk, first, count=1):
    poke(disk, first, bytes(count * S))


def files_for(tag):
    """A small tree of seeded files: a few at the root, some in a folder."""
    return ['%s1.bin:%d' % (tag, 90000), '%s2.bin:%d' % (tag, 300000), 'Dir/%s3.bin:%d' % (tag, 120000),
            'Dir/%s4.txt:%d' % (tag, 5000)]


TREES = threading.Lock()


def fill_tree(work, tag):
    root = os.path.join(work, 'tree-' + tag)
    with TREES:
        if os.path.isdir(root):
            return root
        os.makedirs(root + '.new', exist_ok=True)
        for item in files_for(tag):
            path, size = item.rsplit(':', 1)
            full = os.path.join(root + '.new', path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, 'wb') as f:
                f.write(seeded_files.seeded(path, int(size)))
        os.replace(root + '.new', root)
    return root


def boot_count(image, sector=0):
    """The sector count a volume's boot sector gives (FAT, NTFS, exFAT)."""
    with open(image, 'rb') as f:
        f.seek(sector * S)
        b = f.read(S)
    if b[3:11] == b'NTFS    ':
        return struct.unpack_from('<Q', b, 40)[0]
    if b[3:11] == b'EXFAT   ':
        return struct.unpack_from('<Q', b, 72)[0]
    return struct.unpack_from('<H', b, 19)[0] or struct.unpack_from('<I', b, 32)[0]


class Disk:
    """A disk image being made, and the truth about it."""

    def __init__(self, work, name, sectors):
        self.work, self.path = work, os.path.join(work, name + '.img')
        self.sectors = sectors
        self.truth = []  # (start, fs, count, required)
        sparse(self.path, sectors)
        self.n = 0

    def volume(self, fs, sectors, tag=None, opts=(), image=None):
        """A volume image of its own: fs is FAT12, FAT16, FAT32, NTFS or exFAT."""
        self.n += 1
        vol = '%s.v%d' % (self.path, self.n)
        sparse(vol, sectors)
        if fs.startswith('FAT'):
            sh('mkfs.fat', '-F', fs[3:], '-i', '%08X' % (0x1000 + self.n * 7919 + len(self.path)), *opts, vol,
               )
            put = []
            if tag:
                root = fill_tree(self.work, tag)
                put = [os.path.join(root, x) for x in sorted(os.listdir(root))]
            if image:
                put.append(image)
            if put:
                env = dict(os.environ, MTOOLS_SKIP_CHECK='1')
                sh('mcopy', '-s', '-i', vol, *put, '::/', env=env)
        elif fs == 'NTFS':
            sh('mkntfs', '-Q', '-F', '-q', *opts, vol)
            if tag:
                root = fill_tree(self.work, tag)
                sh('ntfscp', '-f', vol, os.path.join(root, '%s2.bin' % tag), '%s2.bin' % tag)
            if image:
                sh('ntfscp', '-f', vol, image, os.path.basename(image))
        elif fs == 'exFAT':
            sh('mkfs.exfat', *opts, vol)
        elif fs == 'ext4':
            sh('mkfs.ext4', '-q', '-F', *opts, vol)
        else:
            raise ValueError(fs)
        return vol

    def put(self, fs, start, sectors, required=True, **kw):
        vol = self.volume(fs, sectors, **kw)
        count = boot_count(vol)
        splice(self.path, start, vol)
        os.unlink(vol)
        self.truth.append((start, 'FAT' if fs in ('FAT12', 'FAT16') else fs, count, required))

    def table(self, label, parts):
        """sfdisk's table over what is there (--wipe always, as a user would)."""
        text = 'label: %s\n' % label + ''.join('start=%d, size=%d, type=%s\n' % p for p in parts)
        sh('sfdisk', '--wipe', 'always', '-q', self.path, input=text.encode())

    def keep_image(self, fs, sectors, tag):
        """A disk image file (one volume) to keep in a volume; its volume is optional truth."""
        self.n += 1
        path = os.path.join(self.work, '%s-inner%d.img' % (os.path.basename(self.path)[:-4], self.n))
        sparse(path, sectors)
        sh('mkfs.fat', '-F', fs[3:], '-s', '1', '-i', '%08X' % (0x7000 + self.n), path)
        env = dict(os.environ, MTOOLS_SKIP_CHECK='1')
        root = fill_tree(self.work, tag)
        sh('mcopy', '-s', '-i', path, *[os.path.join(root, x) for x in sorted(os.listdir(root))], '::/', env=env)
        return path

    def find_kept(self, image):
        """The kept image's volume, wherever its file's data lies on the disk."""
        with open(image, 'rb') as f:
            boot = f.read(S)
        count = boot_count(image)
        with open(self.path, 'rb') as f:
            for off, length in data_regions(self.path):
                f.seek(off)
                data = f.read(length)
                at = data.find(boot)
                while at >= 0:
                    if (off + at) % S == 0:
                        self.truth.append(((off + at) // S, 'FAT', count, False))
                        return
                    at = data.find(boot, at + 1)


# ---- the rows

def card(fs, opts=(), zero0=False):
    def make(d):
        d.put(fs, 0, d.sectors, tag='c' if fs != 'exFAT' else None, opts=opts)
        if zero0:
            zero(d.path, 0)
    return make


FOUR = [('FAT', 2048, 40960), ('FAT32', 43008, 73728), ('NTFS', 116736, 40960), ('exFAT', 157696, 102400)]
MBR_TYPE = {'FAT': '6', 'FAT32': 'c', 'NTFS': '7', 'exFAT': '7', 'ext4': '83'}
GPT_TYPE = 'EBD0A0A2-B9E5-4433-87C0-68B6B72699C7'


def four(label, zero_first=0):
    def make(d):
        d.table(label, [(s, n, MBR_TYPE[fs] if label == 'dos' else GPT_TYPE) for fs, s, n in FOUR])
        for fs, s, n in FOUR:
            d.put('FAT16' if fs == 'FAT' else fs, s, n, tag=fs.lower() if fs != 'exFAT' else None,
                  opts=('-s', '1') if fs == 'FAT32' else ())
        if zero_first:
            zero(d.path, 0, zero_first)
    return make


def old_then_new(old, new, start=8192, size=None, zero0=False):
    """An old volume over the whole card, then a table and a partition over it."""
    def make(d):
        d.put(old, 0, d.sectors, required=False, tag='o' if old != 'exFAT' else None,
              opts=('-s', '1') if old == 'FAT32' else ())
        n = size or d.sectors - start
        d.table('dos', [(start, n, MBR_TYPE['FAT' if new == 'FAT16' else new])])
        d.put(new, start, n, tag='n' if new != 'exFAT' else None, opts=('-s', '1') if new == 'FAT32' else ())
        if zero0:
            zero(d.path, 0)
    return make


def kept(outer, table, zero0=False):
    """A volume that keeps a disk image (one FAT16 volume) as a file."""
    def make(d):
        inner = d.keep_image('FAT16', 8 * MiB, 'k')
        start = 2048 if table else 0
        if table:
            d.table('dos', [(start, d.sectors - start, MBR_TYPE[outer])])
        d.put(outer, start, d.sectors - start, tag='v', image=inner, opts=('-s', '1') if outer == 'FAT32' else ())
        d.find_kept(inner)
        os.unlink(inner)
        if zero0:
            zero(d.path, start)
    return make


# name, disk sectors, removable, maker
ROWS = [
    ('card-fat32', 64 * MiB, True, card('FAT32', ('-s', '1'))),
    ('card-fat32-s0', 64 * MiB, True, card('FAT32', ('-s', '1'), zero0=True)),
    ('card-fat16', 64 * MiB, True, card('FAT16', ('-s', '4'))),
    ('card-fat16-s0', 64 * MiB, True, card('FAT16', ('-s', '4'), zero0=True)),
    ('card-fat12', 8 * MiB, True, card('FAT12', ('-s', '4'))),
    ('card-exfat', 64 * MiB, True, card('exFAT')),
    ('card-exfat-s0', 64 * MiB, True, card('exFAT', zero0=True)),
    ('card-ntfs', 64 * MiB, True, card('NTFS')),
    ('card-ntfs-s0', 64 * MiB, True, card('NTFS', zero0=True)),
    ('disk-mbr', 128 * MiB, False, four('dos')),
    ('disk-mbr-s0', 128 * MiB, False, four('dos', 1)),
    ('disk-gpt-gone', 128 * MiB, False, four('gpt', 34)),
    ('old-fat32-new-fat32', 64 * MiB, True, old_then_new('FAT32', 'FAT32')),
    ('old-fat32-new-fat32-s0', 64 * MiB, True, old_then_new('FAT32', 'FAT32', zero0=True)),
    ('old-fat32-new-ntfs', 64 * MiB, True, old_then_new('FAT32', 'NTFS')),
    ('old-fat32-new-exfat', 64 * MiB, True, old_then_new('FAT32', 'exFAT')),
    ('old-fat32-new-fat16-2048', 64 * MiB, True, old_then_new('FAT32', 'FAT16', start=2048, size=32 * MiB)),
    ('old-fat32-kept-new-fat32', 64 * MiB, True, None),  # made below
    ('old-exfat-new-fat32', 128 * MiB, True, old_then_new('exFAT', 'FAT32')),
    ('old-ntfs-new-fat32', 128 * MiB, True, old_then_new('NTFS', 'FAT32', size=40 * MiB)),
    ('kept-fat32', 64 * MiB, False, kept('FAT32', True)),
    ('kept-fat32-card-s0', 64 * MiB, True, kept('FAT32', False, zero0=True)),
    ('kept-ntfs', 64 * MiB, False, kept('NTFS', True)),
]


def old_fat32_kept_new_fat32(d):
    """An old FAT32 card that keeps a disk image as a file, then a table and
    a partition at 8192 over it; the image's volume (found by its own boot
    sector) reaches past 8192, and its jump must not pass the partition."""
    inner = d.keep_image('FAT16', 8 * MiB, 'k')
    d.put('FAT32', 0, d.sectors, required=False, tag='o', image=inner, opts=('-s', '1'))
    d.table('dos', [(8192, d.sectors - 8192, 'c')])
    d.put('FAT32', 8192, d.sectors - 8192, tag='n', opts=('-s', '1'))
    d.find_kept(inner)
    os.unlink(inner)


ROWS = [r if r[3] else (r[0], r[1], r[2], old_fat32_kept_new_fat32) for r in ROWS]


# ---- volumes that claim more than the volume found by its backup that holds them

P1, P1N = 2048, 48 * MiB           # p1: found by its backup alone (its first sector zeroed)
P2, P2N = P1 + P1N, 40 * MiB       # p2: FAT32 right behind it
OLD = 16384                        # an earlier layout's volume began here, inside p1
BIG = 1024 * MiB                   # what the volumes inside p1 claim


def big_volume(d, fs, sectors, tag):
    """A volume image of its own, sparse, that claims `sectors` (FAT32, or NTFS)."""
    d.n += 1
    path = os.path.join(d.work, '%s-big%d.img' % (os.path.basename(d.path)[:-4], d.n))
    sparse(path, sectors)
    if fs == 'FAT32':
        sh('mkfs.fat', '-F', '32', '-s', '8' if sectors >= 512 * MiB else '1', '-i', '%08X' % (0x5000 + d.n), path)
        root = fill_tree(d.work, tag)
        sh('mcopy', '-s', '-i', path, *[os.path.join(root, x) for x in sorted(os.listdir(root))], '::/',
           env=dict(os.environ, MTOOLS_SKIP_CHECK='1'))
    else:
        sh('mkntfs', '-Q', '-F', '-q', path)
    return path


def head_file(d, what):
    """The file kept in p1 (its first MiBs only) and the sector of it that holds the boot sector found."""
    if what in ('head-fat32', 'frag'):
        big = big_volume(d, 'FAT32', BIG, 'h')
        inner, n = 0, 3 * MiB if what == 'frag' else MiB
    elif what == 'head-ntfs':
        big = big_volume(d, 'NTFS', BIG, 'h')
        inner, n = 0, MiB
    else:  # head-disk: a 2 GiB disk image, MBR and a FAT32 partition at 2048
        d.n += 1
        big = os.path.join(d.work, '%s-disk%d.img' % (os.path.basename(d.path)[:-4], d.n))
        sparse(big, 2 * BIG)
        sh('sfdisk', '-q', big, input=b'label: dos\nstart=2048, type=c\n')
        vol = big_volume(d, 'FAT32', 2 * BIG - 2048, 'h')
        splice(big, 2048, vol)
        os.unlink(vol)
        inner, n = 2048, 2 * MiB
    out = big + '.head'
    with open(big, 'rb') as src, open(out, 'wb') as dst:
        dst.write(src.read(n * S))
    os.unlink(big)
    name = {'head-fat32': 'HEAD.IMG', 'frag': 'VOL.IMG', 'head-ntfs': 'NTFS.IMG', 'head-disk': 'DISK.IMG'}[what]
    os.replace(out, os.path.join(os.path.dirname(out), name + '.' + os.path.basename(d.path)))
    return os.path.join(os.path.dirname(out), name + '.' + os.path.basename(d.path)), inner


def find_in(d, image, inner, first, count, fs):
    """The kept image's boot sector (at sector `inner` of it) on the disk, between first and first + count."""
    with open(image, 'rb') as f:
        f.seek(inner * S)
        boot = f.read(S)
    with open(d.path, 'rb') as f:
        for off, length in data_regions(d.path):
            a, b = max(off, first * S), min(off + length, (first + count) * S)
            if a >= b:
                continue
            f.seek(a)
            data = f.read(b - a)
            at = data.find(boot)
            while at >= 0:
                if (a + at) % S == 0:
                    d.truth.append(((a + at) // S, fs, boot_count(image, inner), False))
                    return
                at = data.find(boot, at + 1)
    raise RuntimeError('the kept image is not on the disk')


def held(outer, what, table=True):
    """p1 (FAT32 or exFAT, 48 MiB at 2048) found only by its backup (NTFS: without its boot sector, found by
    the backup at its end), p2 (FAT32) right behind it, named by
    the disk's MBR (or by nothing: the MBR zeroed); inside p1 a volume that claims 1 GiB or more: the head
    of a volume or disk image kept as a file (FAT32, NTFS, a disk image; in exFAT its data lies in free
    clusters), the same fragmented with its first MiB near p1's end, or the remnant of an earlier
    layout's volume (FAT32, NTFS) at 16384."""
    def make(d):
        if what.startswith('remnant'):
            fs = 'NTFS' if what == 'remnant-ntfs' else 'FAT32'
            vol = big_volume(d, fs, d.sectors - OLD, 'r')
            splice(d.path, OLD, vol)
            d.truth.append((OLD, fs, boot_count(vol), False))
            os.unlink(vol)
        d.table('dos', [(P1, P1N, MBR_TYPE[outer]), (P2, P2N, 'c')])
        image = inner = None
        if not what.startswith('remnant'):
            image, inner = head_file(d, what)
        if outer == 'NTFS':
            vol = d.volume('NTFS', P1N, tag='v', image=image)
        elif outer == 'FAT32':
            if what == 'frag':
                vol = d.volume('FAT32', P1N, tag='v', opts=('-s', '1'))
                env = dict(os.environ, MTOOLS_SKIP_CHECK='1')
                with open(vol, 'rb') as f:
                    b = f.read(S)
                clusters = (P1N - struct.unpack_from('<H', b, 14)[0] - 2 * struct.unpack_from('<I', b, 36)[0])
                used = sum(os.path.getsize(os.path.join(r, x)) // S + 1 for r, _, xs in os.walk(fill_tree(d.work, 'v'))
                           for x in xs) + 8
                # A filler up to 2 MiB before p1's end, its front part freed: the image goes first into the
                # last free clusters (mtools goes on from where it last allocated), then on at the front.
                a, b2 = vol + '.A', vol + '.B'
                for path, n in ((a, 8 * MiB), (b2, clusters - used - 8 * MiB - 2 * MiB)):
                    with open(path, 'wb') as f:
                        f.truncate(n * S)
                sh('mcopy', '-i', vol, a, '::/A', env=env)
                sh('mcopy', '-i', vol, b2, '::/B', env=env)
                sh('mdel', '-i', vol, '::/A', env=env)
                sh('mcopy', '-i', vol, image, '::/VOL.IMG', env=env)
                os.unlink(a)
                os.unlink(b2)
            else:
                vol = d.volume('FAT32', P1N, tag='v', opts=('-s', '1'), image=image)
        else:
            vol = d.volume('exFAT', P1N)
            if image:
                # The image's data in free clusters of the heap (a file the volume kept, or deleted):
                # in its middle, or its first MiB near the end and the rest in front.
                with open(image, 'rb') as f:
                    data = f.read()
                with open(vol, 'r+b') as f:
                    if what == 'frag':
                        f.seek((P1N - 2 * MiB) * S)
                        f.write(data[:MiB * S])
                        f.seek(8 * MiB * S)
                        f.write(data[MiB * S:])
                    else:
                        f.seek(24 * MiB * S)
                        f.write(data)
        splice(d.path, P1, vol)
        os.unlink(vol)
        # NTFS keeps its backup boot sector at its end: it is found by that.
        d.truth.append((P1, outer, boot_count(d.path, P1), True))
        zero(d.path, P1)
        d.put('FAT32', P2, P2N, tag='q', opts=('-s', '1'))
        if image:
            fs = 'NTFS' if what == 'head-ntfs' else 'FAT32'
            find_in(d, image, inner, P1, P1N, fs)
            os.unlink(image)
        if not table:
            zero(d.path, 0)
    make.__doc__ = '%s p1 found by its backup, %s inside, p2 %s' % (outer, what, 'named' if table else 'not named')
    if outer == 'NTFS':
        make.__doc__ = 'NTFS p1 without its boot sector, %s inside, p2 named' % what
    return make


def remnant_before(d):
    """An earlier layout's FAT32 at 63 over the whole disk (its boot sector and first FAT sector whole),
    then an MBR with p1 (FAT32, whole) at 2048 and p2 behind it: the remnant's jump must not pass the
    partitions the MBR names."""
    vol = big_volume(d, 'FAT32', d.sectors - 63, 'r')
    splice(d.path, 63, vol)
    d.truth.append((63, 'FAT32', boot_count(vol), False))
    os.unlink(vol)
    d.table('dos', [(P1, P1N, 'c'), (P2, P2N, 'c')])
    d.put('FAT32', P1, P1N, tag='v', opts=('-s', '1'))
    d.put('FAT32', P2, P2N, tag='q', opts=('-s', '1'))


ROWS += [
    ('held-fat32-head-fat32', 128 * MiB, False, held('FAT32', 'head-fat32')),
    ('held-fat32-head-ntfs', 128 * MiB, False, held('FAT32', 'head-ntfs')),
    ('held-fat32-head-disk', 128 * MiB, False, held('FAT32', 'head-disk')),
    ('held-fat32-frag', 128 * MiB, False, held('FAT32', 'frag')),
    ('held-fat32-remnant-fat32', 128 * MiB, False, held('FAT32', 'remnant-fat32')),
    ('held-fat32-remnant-ntfs', 128 * MiB, False, held('FAT32', 'remnant-ntfs')),
    ('held-fat32-head-fat32-s0', 128 * MiB, False, held('FAT32', 'head-fat32', table=False)),
    ('held-exfat-head-fat32', 128 * MiB, False, held('exFAT', 'head-fat32')),
    ('held-exfat-head-ntfs', 128 * MiB, False, held('exFAT', 'head-ntfs')),
    ('held-exfat-head-disk', 128 * MiB, False, held('exFAT', 'head-disk')),
    ('held-exfat-frag', 128 * MiB, False, held('exFAT', 'frag')),
    ('held-exfat-remnant-fat32', 128 * MiB, False, held('exFAT', 'remnant-fat32')),
    ('held-exfat-remnant-ntfs', 128 * MiB, False, held('exFAT', 'remnant-ntfs')),
    ('held-exfat-head-fat32-s0', 128 * MiB, False, held('exFAT', 'head-fat32', table=False)),
    ('bootless-ntfs-head-fat32', 128 * MiB, False, held('NTFS', 'head-fat32')),
    ('bootless-ntfs-remnant-fat32', 128 * MiB, False, held('NTFS', 'remnant-fat32')),
    ('remnant-before-named', 128 * MiB, False, remnant_before),
    # The quick search reads a volume found by its backup only where a layout made over it would begin
    # (its first 8 MiB, 16 sectors at each MiB) and where a table names a partition: a partition at
    # 16 MiB (a card's alignment) or at 24 MiB is found with its table lost too.
    ('old-fat32-new-fat32-16m-s0', 128 * MiB, True, old_then_new('FAT32', 'FAT32', start=16 * MiB, zero0=True)),
    ('old-fat32-new-fat32-24m-s0', 128 * MiB, True, old_then_new('FAT32', 'FAT32', start=24 * MiB, zero0=True)),
]


# ---- layouts made over an old card found by its backup, their table lost

def over_card(card_fs, *layouts):
    """An old card formatted whole (FAT32 with 4 KiB clusters, or exFAT; no table), then one layout or
    more made over it, each an MBR (sfdisk --wipe always) and its partitions formatted, the newest
    layout's table lost (sector 0 zeroed). A partition is (fs, start MiB, size MiB or 0 to the disk's end,
    what): what 'bootless' zeroes the volume's own first sector (found by its backup), 'half' makes a file
    system of half the partition, 'off63' begins it 63 sectors past the MiB. A volume that a later one overlaps is optional, the others required;
    ext4 volumes are not the search's and are no truth."""
    def make(d):
        d.put(card_fs, 0, d.sectors, required=False, tag='o' if card_fs != 'exFAT' else None,
              opts=('-s', '8') if card_fs == 'FAT32' else ())
        bootless = []
        for layout in layouts:
            parts = []
            for fs, start, size, what in layout:
                s0 = start * MiB + (63 if what == 'off63' else 0)
                parts.append((s0, size * MiB if size else d.sectors - s0, fs, what))
            d.table('dos', [(s0, n, MBR_TYPE[fs]) for s0, n, fs, _ in parts])
            for s0, n, fs, what in parts:
                n_fs = n // 2 if what == 'half' else n
                d.truth = [t if t[0] + t[2] <= s0 or s0 + n_fs <= t[0] else (t[0], t[1], t[2], False)
                           for t in d.truth]
                if fs == 'ext4':
                    splice_volume(d, fs, s0, n_fs)
                    continue
                d.put(fs, s0, n_fs, tag='n' if fs != 'exFAT' else None)
                if what == 'bootless':
                    bootless.append(s0)
        zero(d.path, 0)
        for s0 in bootless:
            zero(d.path, s0)
    names = ' then '.join(', '.join('%s at %d MiB%s' % (fs, st, ' (%s)' % w if w else '') for fs, st, _, w in l)
                          for l in layouts)
    make.__doc__ = 'old %s card, then %s, table lost' % (card_fs, names)
    return make


def splice_volume(d, fs, start, sectors):
    """A volume that is no truth of the table's (ext4) written into the disk."""
    vol = d.volume(fs, sectors)
    splice(d.path, start, vol)
    os.unlink(vol)


G4 = 4096 * MiB
ROWS += [
    # A partition at any whole MiB of an old card found by its backup is found (the card is read 16 sectors
    # a MiB); after a volume found in it the search goes on to the next one.
    ('over-fat32-fat32-100m', G4, True, over_card('FAT32', [('FAT32', 100, 0, '')])),
    ('over-fat32-exfat-100m', G4, True, over_card('FAT32', [('exFAT', 100, 0, '')])),
    ('over-fat32-ntfs-100m', G4, True, over_card('FAT32', [('NTFS', 100, 0, '')])),
    ('over-fat32-fat32-500m', G4, True, over_card('FAT32', [('FAT32', 500, 0, '')])),
    ('over-fat32-exfat-500m', G4, True, over_card('FAT32', [('exFAT', 500, 0, '')])),
    ('over-fat32-ntfs-500m', G4, True, over_card('FAT32', [('NTFS', 500, 0, '')])),
    ('over-exfat-fat32-100m', G4, True, over_card('exFAT', [('FAT32', 100, 0, '')])),
    ('over-exfat-exfat-500m', G4, True, over_card('exFAT', [('exFAT', 500, 0, '')])),
    ('over-exfat-ntfs-100m', G4, True, over_card('exFAT', [('NTFS', 100, 0, '')])),
    ('over-fat32-fat32-100m-bootless', G4, True, over_card('FAT32', [('FAT32', 100, 0, 'bootless')])),
    ('over-fat32-exfat-500m-bootless', G4, True, over_card('FAT32', [('exFAT', 500, 0, 'bootless')])),
    ('over-exfat-fat32-500m-bootless', G4, True, over_card('exFAT', [('FAT32', 500, 0, 'bootless')])),
    ('over-fat32-two-layouts', G4, True,
     over_card('FAT32', [('NTFS', 500, 0, '')], [('FAT32', 100, 300, '')])),
    ('over-fat32-three-layouts', G4, True,
     over_card('FAT32', [('FAT32', 1000, 0, '')], [('exFAT', 500, 400, '')], [('FAT32', 100, 300, '')])),
    ('over-fat32-ext4-fat32', G4, True, over_card('FAT32', [('ext4', 1, 99, ''), ('FAT32', 100, 0, '')])),
    ('over-fat32-gap-exfat', G4, True, over_card('FAT32', [('FAT32', 1, 100, ''), ('exFAT', 117, 0, '')])),
    ('over-fat32-half-exfat', G4, True, over_card('FAT32', [('FAT32', 1, 200, 'half'), ('exFAT', 201, 0, '')])),
    # Left to the deep search: in the card, a partition that begins off a MiB, and an NTFS without its
    # boot sector (its backup lies at its end, inside the card).
    ('over-fat32-fat32-100m-off63', G4, True, over_card('FAT32', [('FAT32', 100, 0, 'off63')])),
    ('over-fat32-ntfs-100m-bootless', G4, True, over_card('FAT32', [('NTFS', 100, 1000, 'bootless')])),
]

def make_row(work, row):
    name, sectors, _, maker = row
    d = Disk(work, name, sectors)
    maker(d)
    with open(d.path + '.truth', 'w') as f:
        for start, fs, count, required in d.truth:
            f.write('%d\t%s\t%d\t%s\n' % (start, fs, count, 'required' if required else 'optional'))
    return d


# ---- the runs and their counts

def count(truth, finds, exit_status):
    required = [t for t in truth if t[3]]
    starts = {}
    for t in truth:
        starts.setdefault(t[0], []).append(t)
    right = part = wrong = 0
    matched = set()
    for f in finds:
        name, fs, start, n = f
        rebuilt = name.startswith('Adv Vol')
        ok = False
        for t in starts.get(start, []):
            if t[1] == fs:
                ok = True
                if t[3]:
                    matched.add((t, 'right' if rebuilt or n == t[2] else 'part'))
        if not ok:
            wrong += 1
    for t in required:
        if (t, 'right') in matched:
            right += 1
        elif (t, 'part') in matched:
            part += 1
    return (exit_status, right, len(required), part, wrong, 0, 0)


def parse_finds(text):
    finds = []
    for line in text.splitlines():
        cols = line.split('\t')
        if len(cols) >= 7 and cols[4].isdigit() and cols[5].isdigit():
            finds.append((cols[0], cols[2], int(cols[4]), int(cols[5])))
    return finds


def run_cell(build, img, removable, mode):
    env = dict(os.environ, BK_DEVICE_MAP='disk0=%s%s' % (img, ':removable' if removable else ''),
               QT_QPA_PLATFORM='offscreen')
    try:
        r = subprocess.run(['timeout', '-k', '10', str(TIMEOUT), build, 'lostvol', '--' + mode, '0x80'], env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT + 30)
        return r.returncode if r.returncode >= 0 else 128 - r.returncode, r.stdout.decode(errors='replace')
    except subprocess.TimeoutExpired:
        return 124, ''


def run_row(work, row, builds, modes):
    d = make_row(work, row)
    truth = []
    with open(d.path + '.truth') as f:
        for line in f:
            start, fs, n, req = line.rstrip('\n').split('\t')
            truth.append((int(start), fs, int(n), req == 'required'))
    cells = []
    for mode in modes:
        for b in builds:
            status, out = run_cell(b, d.path, row[2], mode)
            with open('%s.%s.%d.out' % (d.path, mode, builds.index(b)), 'w') as f:
                f.write(out)
            cells.append((mode, b, count(truth, parse_finds(out), status)))
    os.unlink(d.path)
    return row[0], cells


def cell_text(c):
    return records.text(dict(zip(records.FIELDS, c)))


def main():
    args = sys.argv[1:]
    rows_re, modes, jobs, work, out, list_only = None, ['quick', 'deep'], 2, None, None, False
    builds = []
    while args:
        a = args.pop(0)
        if a == '--rows':
            rows_re = args.pop(0)
        elif a == '--modes':
            modes = args.pop(0).split()
        elif a == '--jobs':
            jobs = int(args.pop(0))
        elif a == '--work':
            work = args.pop(0)
        elif a == '--out':
            out = args.pop(0)
        elif a == '--list':
            list_only = True
        elif a.startswith('--'):
            sys.exit(__doc__)
        else:
            builds.append(os.path.abspath(a))
    rows = [r for r in ROWS if not rows_re or re.search(rows_re, r[0])]
    if list_only:
        for r in rows:
            print('%-26s %4d MiB %s  %s' % (r[0], r[1] // MiB, 'card' if r[2] else 'disk',
                                          (r[3].__doc__ or '').split('\n')[0]))
        return 0
    if not builds or any(m not in ('quick', 'deep') for m in modes):
        sys.exit(__doc__)
    for b in builds:
        if not os.access(b, os.X_OK):
            sys.exit('not a program: %s' % b)
    for tool in ('mkfs.fat', 'mkntfs', 'mkfs.exfat', 'sfdisk', 'mcopy', 'ntfscp'):
        if not shutil.which(tool):
            sys.exit('%s is not installed' % tool)
    own = work is None
    work = tempfile.mkdtemp(prefix='lostvol-table.') if own else work
    os.makedirs(work, exist_ok=True)
    results = {}
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            futures = [pool.submit(run_row, work, r, builds, modes) for r in rows]
            for fut in futures:
                name, cells = fut.result()
                results[name] = cells
    finally:
        if own:
            shutil.rmtree(work, ignore_errors=True)
    worse = 0
    for i, b in enumerate(builds):
        print('# build %d: %s' % (i, b))
    for r in rows:
        for mode in modes:
            cells = [c for m, _, c in (x for x in results[r[0]]) if m == mode]
            line = '%-26s %-5s' % (r[0], mode) + ''.join(' | %-14s' % cell_text(c) for c in cells)
            first = dict(zip(records.FIELDS, cells[0]))
            why = set()
            for other in cells[1:]:
                why.update(records.worse(first, dict(zip(records.FIELDS, other))))
            if why:
                worse += 1
                line += '  WORSE: ' + ', '.join(sorted(why))
            print(line)
    if out:
        for i, build in enumerate(builds):
            with open(out if i == 0 else '%s.%d' % (out, i), 'w') as f:
                for r in rows:
                    for mode in modes:
                        c = [c for m, b, c in results[r[0]] if m == mode and b == build][0]
                        f.write('\t'.join([r[0], mode] + [str(x) for x in c]) + '\n')
    if len(builds) > 1:
        print('%d cells where the first build is worse than another' % worse)
    return 0


if __name__ == '__main__':
    sys.exit(main())
