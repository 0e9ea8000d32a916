#!/usr/bin/env python3
"""The saved-scan card table: memory cards whose boot sector is gone, saved
by a deep scan and loaded again beside a blank, another and a re-formatted
card of the same size.

    saved_scan_cards.py WORK [--full] [--rows ROW,...]   (BKPROBE from the environment)

Prints one cell a line for records.py (row mode exit right total part wrong
elsewhere). Each row is a card (FAT32 made by mkfs.fat and filled by mcopy,
exFAT from the test media, with --full NTFS made by mkntfs and ntfscp), saved with `scanstate save --deep 0x80 FILE
--offset 0 --fs FS` from the card as disk0, sector 0 zeroed. Modes:

    behind    the blank card as disk0, the card as disk1: every file read
              from disk1 (right of the card's files; part: said extracted
              in part; wrong: extracted whole with other bytes; elsewhere:
              right bytes under another path)
    blank     the blank card (the same mkfs, sector 0 zeroed) as disk0
    other     another card of the same layout (other names, bytes and times)
    reformat  the card formatted again by its mkfs (its files' bytes are
              still there, its folders are not)
    twin      the card's twin as disk0: a card made the same way (the same
              names, sizes, times and places: mkfs.fat --invariant, mcopy
              -m), whose files' bytes differ, the first ones or the last
    twinbehind  the twin as disk0, the card as disk1: every file read from
              disk1 (counted as in behind)

In blank, other, reformat and twin the load must refuse: right 1 of 1 when
it exits other than 0 and writes no file; wrong counts the files it wrote
whose bytes are not the saved card's. Rows of twins are loaded in the twin
modes only; the exFAT card (and with --full the NTFS one) in every mode, its
twin the card with its clip's bytes changed in place.

Twins also of a dashcam's loop files of zeros with one recording among
them (600 and 2,000 files, the twin another recording there), of clips that
begin with the same 4 KiB (a camera's container header; FAT32 and FAT16),
and of files of one byte over and over (0xFF, the twin's 0x00 or 0x55); an
NTFS card whose twin differs in its last file only.

Without --full the rows are reduced where the fault shows all the same
(a 272 MiB card for the 1 GiB one, 1,100 files where there were 2,000 or
5,000 and 600 where the heads of 2,000 were zeros, fewer large files,
clips of 256 KiB for twins' clips of 1 MiB; the twins of 20 clips after
a camera's settings file, and the NTFS card, only with --full).
"""
import hashlib
import os
import random
import shutil
import subprocess
import sys

MIB = 1 << 20
KIB = 1 << 10


def run(cmd, env=None, **kw):
    return subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def must(cmd, **kw):
    r = run(cmd, **kw)
    if r.returncode != 0:
        sys.exit('%s failed: %s' % (' '.join(cmd), r.stderr.decode(errors='replace')))
    return r


def sparse(path, size):
    with open(path, 'wb') as f:
        f.truncate(size)


def zero_sector0(path):
    with open(path, 'r+b') as f:
        f.write(bytes(512))


def random_bytes(rng, n):
    return rng.getrandbits(8 * n).to_bytes(n, 'little') if n else b''


class Card:
    """A FAT32 card: size in MiB, mkfs.fat options, and its files as
    (path, head zeros, random tail bytes, zero tail bytes)."""

    def __init__(self, name, size_mib, mkfs, files, fs='fat'):
        self.name, self.size, self.mkfs, self.files, self.fs = name, size_mib * MIB, mkfs, files, fs

    def mkfs_cmd(self, img):
        return ['mkfs.fat'] + self.mkfs + [img]

    def build(self, img, stage, seed, prefix):
        """Makes the card at img with its files named after prefix, their
        random bytes from seed; returns {path: sha256}."""
        sparse(img, self.size)
        must(self.mkfs_cmd(img))
        rng = random.Random(seed)
        shutil.rmtree(stage, ignore_errors=True)
        os.makedirs(stage)
        truth = {}
        # Each card was written on a day of its own.
        when = 1600000000 + seed * 86400
        for path, head, tail, zeros in self.files:
            path = path.replace('F', prefix, 1) if prefix != 'F' else path
            full = os.path.join(stage, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            data = bytes(head) + random_bytes(rng, tail) + bytes(zeros)
            with open(full, 'wb') as f:
                f.write(data)
            os.utime(full, (when, when))
            when += 2
            truth[path] = hashlib.sha256(data).hexdigest()
        # Each folder's files in the order of their names, as a camera
        # writes them.
        env = dict(os.environ, MTOOLS_SKIP_CHECK='1')
        by_folder = {}
        for path, _, _, _ in self.files:
            path = path.replace('F', prefix, 1) if prefix != 'F' else path
            by_folder.setdefault(os.path.dirname(path), []).append(os.path.join(stage, path))
        for folder in sorted(by_folder):
            if folder:
                must(['mmd', '-i', img, '::' + folder], env=env)
            must(['mcopy', '-m', '-i', img] + sorted(by_folder[folder]) + ['::' + folder + '/'], env=env)
        shutil.rmtree(stage)
        # mcopy writes the zeros of the files: give them back as holes.
        run(['fallocate', '--dig-holes', img])
        return truth


class TwinCard(Card):
    """A FAT32 card and its twin: mkfs.fat --invariant, every folder and
    file with the same name, size and time, in the same order; the files
    marked shared hold the same bytes on both, the others bytes of their
    own (after the same zeros). files: (path, head zeros, random tail bytes,
    shared). header: bytes every file that is not shared begins with, on
    both cards (a camera's container header), before its own bytes; fills:
    where given, every file of the card and of its twin is one byte over
    and over (fills[0] on the card, fills[1] on the twin)."""

    def __init__(self, name, size_mib, files, mkfs=None, header=b'', fills=None):
        super().__init__(name, size_mib, mkfs or ['--invariant', '-F', '32', '-s', '8'],
                         [(p, h, t, 0) for p, h, t, _ in files])
        self.shared = {p for p, _, _, sh in files if sh}
        self.header, self.fills = header, fills

    def build(self, img, stage, seed, prefix):
        if prefix != 'F':
            return None
        return self.make(img, stage, seed)

    def content(self, path, head, tail, own, same, seed):
        if self.fills:
            return bytes([self.fills[0 if seed == 1 else 1]]) * (head + tail)
        if path in self.shared:
            return bytes(head) + random_bytes(same, tail)
        mark = self.header[:tail]
        return bytes(head) + mark + random_bytes(own, tail - len(mark))

    def make(self, img, stage, seed):
        sparse(img, self.size)
        must(self.mkfs_cmd(img))
        own, same = random.Random(seed), random.Random(99)
        shutil.rmtree(stage, ignore_errors=True)
        truth, groups = {}, {}
        when = 1600000000
        for path, head, tail, _ in self.files:
            full = os.path.join(stage, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            data = self.content(path, head, tail, own, same, seed)
            with open(full, 'wb') as f:
                f.write(data)
            os.utime(full, (when, when))
            when += 2
            truth[path] = hashlib.sha256(data).hexdigest()
            groups.setdefault(os.path.dirname(path), []).append(full)
        # Each folder and its files in the order first named; folders get
        # the time of the clock, the same one on both.
        env = dict(os.environ, MTOOLS_SKIP_CHECK='1', SOURCE_DATE_EPOCH='1600000000')
        made = set()
        for folder, paths in groups.items():
            parts = folder.split('/')
            for i in range(1, len(parts) + 1):
                sub = '/'.join(parts[:i])
                if sub not in made:
                    must(['mmd', '-i', img, '::' + sub], env=env)
                    made.add(sub)
            must(['mcopy', '-m', '-i', img] + paths + ['::' + folder + '/'], env=env)
        shutil.rmtree(stage)
        run(['fallocate', '--dig-holes', img])
        return truth

    def twin(self, card, img, stage):
        self.make(img, stage, 2)
        return True


def replace_bytes(card, img, old, new):
    """The twin of a card: the card with the bytes old (found once in it)
    replaced by new, in place."""
    shutil.copyfile(card, img)
    with open(img, 'r+b') as f:
        data = f.read()
        at = data.find(old)
        if at < 0 or data.find(old, at + 1) >= 0:
            sys.exit('%s: the bytes to replace are not there once' % card)
        f.seek(at)
        f.write(new)


def pattern(size, seed):
    """The bytes of tests/media/lib.sh pattern_file."""
    out = bytearray()
    i = 0
    while len(out) < size:
        out += hashlib.sha256(seed + i.to_bytes(8, 'little')).digest()
        i += 1
    return bytes(out[:size])


class NtfsCard(Card):
    """An NTFS card (mkntfs, files put in its root folder by ntfscp)."""

    def __init__(self, name, size_mib, files, fills=None):
        super().__init__(name, size_mib, [], [(os.path.basename(f[0]),) + f[1:] for f in files], 'ntfs')
        # Where given: every file one byte over and over, fills[0] on the
        # card, fills[1] on its twin.
        self.fills = fills

    def mkfs_cmd(self, img):
        return ['mkntfs', '-F', '-Q', '-q', '-s', '512', '-p', '0', '-H', '0', '-S', '0', img]

    def build(self, img, stage, seed, prefix):
        sparse(img, self.size)
        must(self.mkfs_cmd(img))
        rng = random.Random(seed)
        os.makedirs(stage, exist_ok=True)
        truth = {}
        for path, head, tail, zeros in self.files:
            path = prefix + path[1:]
            data = bytes(head) + random_bytes(rng, tail) + bytes(zeros)
            if self.fills:
                data = bytes([self.fills[0]]) * len(data)
            local = os.path.join(stage, 'file')
            with open(local, 'wb') as f:
                f.write(data)
            must(['ntfscp', '-q', img, local, path])
            truth[path] = hashlib.sha256(data).hexdigest()
            if tail and prefix == 'F':
                self.clip = data[head:head + tail]
        shutil.rmtree(stage)
        return truth

    def twin(self, card, img, stage):
        """The card with its (last) clip's bytes changed; of files of one
        byte, with every file's byte changed in place."""
        if self.fills:
            block = 64 * KIB
            shutil.copyfile(card, img)
            with open(img, 'r+b') as f:
                data = f.read()
                old, new = bytes([self.fills[0]]) * block, bytes([self.fills[1]]) * block
                if data.count(old) != sum(t // block for _, _, t, _ in self.files):
                    sys.exit('%s: the files of one byte are not where they were written' % card)
                f.seek(0)
                f.write(data.replace(old, new))
            return True
        replace_bytes(card, img, self.clip, bytes(b ^ 0x5A for b in self.clip))
        return True


def exfat_write(img, tree, when):
    """Writes folders and files into a fresh exFAT volume (mkfs.exfat) the
    way a camera does: each folder and file in one run of clusters (no FAT
    chain needed, the FAT's chain written all the same), set in the
    allocation bitmap. tree: [(path, bytes)] in the order they are
    written; every entry gets the DOS time when. Names of 15 characters at
    most."""
    with open(img, 'r+b') as f:
        boot = f.read(512)
        u32 = lambda b, at: int.from_bytes(b[at:at + 4], 'little')
        sector = 1 << boot[108]
        cluster = sector << boot[109]
        fat_at, heap_at, root = u32(boot, 80) * sector, u32(boot, 88) * sector, u32(boot, 96)
        offset = lambda c: heap_at + (c - 2) * cluster
        f.seek(offset(root))
        root_bytes = bytearray(f.read(cluster))
        bitmap_first = bitmap_len = None
        for at in range(0, cluster, 32):
            if root_bytes[at] == 0x81:
                bitmap_first, bitmap_len = u32(root_bytes, at + 20), int.from_bytes(root_bytes[at + 24:at + 32], 'little')
        f.seek(offset(bitmap_first))
        bitmap = bytearray(f.read(bitmap_len))
        used = lambda c: bitmap[(c - 2) // 8] >> ((c - 2) % 8) & 1
        next_free = [max(c for c in range(2, 2 + bitmap_len * 8) if used(c)) + 1]

        def allocate(nbytes):
            n = max(1, -(-nbytes // cluster))
            first = next_free[0]
            next_free[0] += n
            for c in range(first, first + n):
                bitmap[(c - 2) // 8] |= 1 << ((c - 2) % 8)
                f.seek(fat_at + 4 * c)
                f.write((0xFFFFFFFF if c == first + n - 1 else c + 1).to_bytes(4, 'little'))
            return first, n * cluster

        def entry_set(name, folder, first, size, allocated):
            units = name.encode('utf-16-le')
            e = bytearray(32 * 3)
            e[0], e[1] = 0x85, 2
            e[4:6] = (0x10 if folder else 0x20).to_bytes(2, 'little')
            for at in (8, 12, 16):
                e[at:at + 4] = when.to_bytes(4, 'little')
            e[32], e[33], e[35] = 0xC0, 0x03, len(name)
            h = 0
            for ch in name.upper().encode('utf-16-le'):
                h = (((h << 15) | (h >> 1)) + ch) & 0xFFFF
            e[36:38] = h.to_bytes(2, 'little')
            e[40:48] = size.to_bytes(8, 'little')
            e[52:56] = first.to_bytes(4, 'little')
            e[56:64] = (allocated if folder else size).to_bytes(8, 'little')
            e[64], e[66:66 + len(units)] = 0xC1, units
            c = 0
            for i, b in enumerate(e):
                if i not in (2, 3):
                    c = (((c << 15) | (c >> 1)) + b) & 0xFFFF
            e[2:4] = c.to_bytes(2, 'little')
            return bytes(e)

        # Each folder's entries, then the folders (deepest first) and the
        # files in clusters of their own.
        children = {'': []}
        for path, _ in tree:
            parts = path.split('/')
            for i in range(1, len(parts)):
                sub = '/'.join(parts[:i])
                if sub not in children:
                    children[sub] = []
                    children['/'.join(parts[:i - 1])].append((sub, None))
            children['/'.join(parts[:-1])].append((path, None))
        data = dict(tree)
        place = {}
        for folder in sorted((k for k in children if k), key=lambda k: k.count('/')):
            place[folder] = allocate(32 * 3 * len(children[folder]))
        for path, content in tree:
            place[path] = allocate(len(content))
            f.seek(offset(place[path][0]))
            f.write(content)
        for folder, items in children.items():
            out = bytearray()
            for path, _ in items:
                name = path.rsplit('/', 1)[-1]
                first, allocated = place[path]
                is_folder = path in children
                out += entry_set(name, is_folder, first, allocated if is_folder else len(data[path]), allocated)
            if folder == '':
                at = next(a for a in range(0, cluster, 32) if root_bytes[a] == 0)
                if at + len(out) > cluster:
                    sys.exit('%s: the root folder has no room' % img)
                root_bytes[at:at + len(out)] = out
                f.seek(offset(root))
                f.write(root_bytes)
            else:
                f.seek(offset(place[folder][0]))
                f.write(out)
        f.seek(offset(bitmap_first))
        f.write(bitmap)


class ExFatTwinCard(TwinCard):
    """A TwinCard on exFAT (mkfs.exfat, 4 KiB clusters): the same names,
    sizes and times on both, written by exfat_write."""

    def __init__(self, name, size_mib, files, header=b''):
        super().__init__(name, size_mib, files, header=header)
        self.fs = 'exfat'

    def mkfs_cmd(self, img):
        return ['mkfs.exfat', '-c', '4K', '-L', 'CAMERA', img]

    def make(self, img, stage, seed):
        # One format for both (mkfs.exfat takes a serial number of its own
        # each time).
        template = getattr(self, 'template', None)
        if template and os.path.exists(template):
            shutil.copyfile(template, img)
        else:
            sparse(img, self.size)
            must(self.mkfs_cmd(img))
            self.template = img + '.format'
            shutil.copyfile(img, self.template)
        own, same = random.Random(seed), random.Random(99)
        truth, tree = {}, []
        for path, head, tail, _ in self.files:
            data = self.content(path, head, tail, own, same, seed)
            truth[path] = hashlib.sha256(data).hexdigest()
            tree.append((path, data))
        # 2020-09-13 12:26:40, as a DOS time.
        exfat_write(img, tree, (40 << 25) | (9 << 21) | (13 << 16) | (12 << 11) | (26 << 5) | 20)
        r = run(['fsck.exfat', '-n', img])
        if r.returncode != 0:
            sys.exit('%s: fsck.exfat: %s' % (img, r.stdout.decode(errors='replace')))
        run(['fallocate', '--dig-holes', img])
        return truth


class ExFatFixtureCard(Card):
    """The exFAT card of the test media: 100 files of 64 KiB in DCIM, all
    zeros but the 50th (its other card: none, as nothing here writes
    exFAT files)."""

    def __init__(self, name):
        super().__init__(name, 16, [], [], 'exfat')

    def mkfs_cmd(self, img):
        return ['mkfs.exfat', '-L', 'zerofiles', '-c', '4K', img]

    def build(self, img, stage, seed, prefix):
        if prefix != 'F':
            return None
        media = os.environ['BK_TEST_MEDIA']
        shutil.copyfile(os.path.join(media, 'exfat-zero-files.img'), img)
        fixtures = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'media', 'fixtures')
        truth = {}
        with open(os.path.join(fixtures, 'exfat-zero-files.manifest')) as f:
            for line in f:
                state, _, _, sha, path = line.rstrip('\n').split('\t')
                if state == 'live':
                    truth[path] = sha
        return truth

    def twin(self, card, img, stage):
        """The card with its clip's bytes changed (the fixture's clip is
        tests/media/lib.sh's pattern of 64 KiB)."""
        replace_bytes(card, img, pattern(65536, b'exfat-zero-files-clip'), pattern(65536, b'exfat-zero-files-twin'))
        return True


def zeros_then_random(count, head, lo, hi, folders, seed=7):
    rng = random.Random(seed)
    files = []
    for i in range(count):
        folder = 'DIR%02d' % (i % folders) if folders else ''
        name = 'F%05d.BIN' % i
        files.append((os.path.join(folder, name) if folder else name, head, rng.randrange(lo, hi + 1) // 512 * 512, 0))
    return files


def zero_files(count, size, clips, folder='DCIM', clip=None):
    """count zero files of size bytes, those at the (0-based) positions
    in clips a clip: clip(size) gives (head zeros, random bytes, zeros)."""
    files = []
    for i in range(count):
        path = os.path.join(folder, 'F%05d.MOV' % i)
        if i in clips:
            files.append((path,) + (clip(size) if clip else (0, size, 0)))
        else:
            files.append((path, size, 0, 0))
    return files


def twins(count, head, tail, first=None, last=None, folder='DCIM'):
    """count clips of head zeros and tail random bytes that differ on the
    twin, after a first file (path, bytes) the twin shares (a camera's
    settings file), or before such a last one; tail a number or a function
    of the clip's number."""
    files = [first + (True,)] if first else []
    files += [(os.path.join(folder, 'CLIP%04d.MOV' % i), head, tail(i) if callable(tail) else tail, False)
              for i in range(count)]
    if last:
        files.append(last + (True,))
    return files


def rows(full):
    fat = ['-F', '32', '-s', '8']
    big = 1024 if full else 272
    # More files than a save of earlier builds took places from (512 spread
    # over all), and more than it read for a sample (256).
    many = 2000 if full else 1100
    heads = 2000 if full else 600
    camera = lambda size: (MIB, 256 * KIB, 0)
    late = lambda size: (size - MIB, MIB, 0)
    table = [
        Card('heads64k-300', big, fat, zeros_then_random(300, 64 * KIB, 8 * KIB, 40 * KIB, 20)),
        Card('heads4k-%d' % heads, big, fat, zeros_then_random(heads, 4 * KIB, 8 * KIB, 40 * KIB, 20)),
        Card('heads2k-%d' % heads, big, fat, zeros_then_random(heads, 2 * KIB, 8 * KIB, 40 * KIB, 20)),
        Card('clip599-600', 272, fat, zero_files(600, 16 * KIB, {598})),
        Card('clip2-%d' % many, 272, fat, zero_files(many, 16 * KIB, {1})),
        Card('clipnl-%d' % many, 272, fat, zero_files(many, 16 * KIB, {many - 2})),
        Card('camera1-100', 272, fat, zero_files(100, 64 * KIB, {0}, clip=camera)),
        Card('camera99-100', 272, fat, zero_files(100, 64 * KIB, {98}, clip=camera)),
        # (as many places deep and more of them, with files of 1 MiB)
        Card('zeros8m-40', 512, fat, zero_files(40, 8 * MIB, {1}, clip=late)) if full else
        Card('zeros1m-60', 272, fat, zero_files(60, MIB, {1}, clip=lambda size: (size - 128 * KIB, 128 * KIB, 0))),
        Card('files-100', 272, fat, zeros_then_random(100, 0, 4 * KIB, 64 * KIB, 4)),
    ]
    # Twins: clips that begin with zeros, more than a save of 5cc4d46 read
    # through a depth at a time (from either end); files of 4 KiB zero
    # heads; a camera's settings file first and clips that differ after it;
    # clips that differ and the same file last.
    sizes = random.Random(7)
    camset = ('MISC/CAMSET.DAT', 0, 4 * KIB)
    table += [
        TwinCard('twin-heads64k-300', big, twins(300, 64 * KIB, 64 * KIB)),
        TwinCard('twin-heads4k-%d' % heads, big,
                 [(os.path.join('DIR%02d' % (i % 20), 'F%05d.BIN' % i), 4 * KIB,
                   sizes.randrange(8 * KIB, 40 * KIB + 1) // 512 * 512, False) for i in range(heads)]),
        TwinCard('twin-camset-5', 272, twins(5, 0, MIB if full else 256 * KIB, first=camset)),
        TwinCard('twin-lastsame-5', 272, twins(5, 0, MIB if full else 256 * KIB, last=('MISC/INDEX.DAT', 0, 4 * KIB))),
    ]
    if full:
        table.append(TwinCard('twin-camset-20', 272, twins(20, 0, MIB, first=camset)))
    # A dashcam's loop files of zeros and one recording among them (the
    # twin another recording there): the recording lies past the files a
    # search reads from either end.
    loop = lambda count, clip: [(os.path.join('DCIM', 'F%04d.MP4' % i), 0 if i == clip else 16 * KIB,
                                 64 * KIB if i == clip else 0, i != clip) for i in range(count)]
    # Clips that begin with the same 4 KiB (a camera's container header),
    # the rest their own on each card.
    header = random_bytes(random.Random(4), 4 * KIB)
    movs = lambda count: [(os.path.join('DCIM', '100MEDIA', 'MOV%04d.MP4' % (i + 1)), 0, 200000, False)
                          for i in range(count)]
    # Files of one byte over and over: 0xFF on the card, 0x00 or 0x55 on
    # the twin.
    ones = [(os.path.join('DCIM', 'F%04d.BIN' % i), 0, 64 * KIB, False) for i in range(10)]
    # (FAT32 of mkfs.fat's own cluster size: 512 bytes at these sizes)
    fat32 = ['--invariant', '-F', '32']
    table += [
        TwinCard('twin-loop301-600', 128, loop(600, 301), mkfs=fat32),
        TwinCard('twin-loop1001-2000', 128, loop(2000, 1001), mkfs=fat32),
        TwinCard('twin-header4k-10', 64, movs(10), mkfs=fat32, header=header),
        TwinCard('twin-header4k-40', 64, movs(40), mkfs=fat32, header=header),
        TwinCard('twin-header4k-10-fat16', 64, movs(10), mkfs=['--invariant', '-F', '16'], header=header),
        TwinCard('twin-ff-00-10', 64, ones, mkfs=fat32, fills=(0xFF, 0x00)),
        TwinCard('twin-ff-55-10', 64, ones, mkfs=fat32, fills=(0xFF, 0x55)),
    ]
    table += [
        ExFatTwinCard('exfat-twin-loop301-600', 128, loop(600, 301)),
        ExFatTwinCard('exfat-twin-loop1001-2000', 128, loop(2000, 1001)),
        ExFatTwinCard('exfat-twin-header4k-10', 64, movs(10), header=header),
    ]
    table.append(ExFatFixtureCard('exfat-clip50-100'))
    # NTFS: the twin differs in its last file only (the first files'
    # sample is the same on both); the file system's own files are the
    # same on every NTFS volume and tell nothing.
    table.append(NtfsCard('ntfs-last-10', 64, [('F%04d.BIN' % i, 0, 64 * KIB, 0) for i in range(10)]))
    # NTFS files of one byte (0x55, the twin's 0x00; 0xFF is what mkntfs
    # fills $LogFile with): no file of the card's own tells anything, and
    # the file system's own files ($MFT, $UpCase) are the same on the twin.
    table.append(NtfsCard('ntfs-55-00-10', 64, [('F%04d.BIN' % i, 0, 64 * KIB, 0) for i in range(10)],
                          fills=(0x55, 0x00)))
    if full:
        table.append(NtfsCard('ntfs-clip2-40', 64, zero_files(40, 64 * KIB, {1})))
        table += [
            Card('clip2-5000', 272, fat, zero_files(5000, 16 * KIB, {1})),
            Card('clipnl-5000', 272, fat, zero_files(5000, 16 * KIB, {4998})),
        ]
    return table


def load(bkprobe, dat, devmap, out):
    shutil.rmtree(out + '.x', ignore_errors=True)
    env = dict(os.environ, BK_DEVICE_MAP=devmap)
    try:
        r = run([bkprobe, 'scanstate', 'load', dat, '--extract', out + '.x'], env=env, timeout=600)
    except subprocess.TimeoutExpired:
        return 124, '', ''
    return r.returncode, r.stdout.decode(errors='replace'), r.stderr.decode(errors='replace')


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, 'rb') as f:
        for block in iter(lambda: f.read(MIB), b''):
            h.update(block)
    return h.hexdigest()


def extracted(listing, xdir):
    """(path, sha256) of every live file the load wrote."""
    out = []
    for line in listing.splitlines():
        cols = line.split('\t')
        if len(cols) < 5 or cols[0] != 'f' or cols[1] != '0':
            continue
        f = os.path.join(xdir, cols[3])
        if os.path.isfile(f):
            out.append((cols[4], sha256_of(f)))
    return out


def in_part(err):
    return {line.split()[2] for line in err.splitlines()
            if line.startswith('bkprobe: item ') and ('extracted in part' in line or 'extracted with guessed bytes' in line or
                                                    'not extracted' in line)}


def truth_path(truth, path):
    """The path of the truth a listed path names (the listing may put the
    card's root under a folder of its own); None when none."""
    while path not in truth and '/' in path:
        path = path.split('/', 1)[1]
    return path if path in truth else None


def read_cell(truth, rc, listing, err, xdir):
    files = extracted(listing, xdir)
    ids_part = in_part(err)
    part_paths = set()
    for line in listing.splitlines():
        cols = line.split('\t')
        if len(cols) >= 5 and cols[0] == 'f' and cols[3] in ids_part:
            part_paths.add(cols[4])
    by_hash = {}
    for path, h in truth.items():
        by_hash.setdefault(h, set()).add(path)
    right = wrong = elsewhere = 0
    seen = set()
    for path, h in files:
        key = path.lstrip('/')
        match = truth_path(truth, key)
        if match is not None and truth[match] == h and match not in seen:
            right += 1
            seen.add(match)
        elif match is not None and path not in part_paths and truth[match] != h:
            wrong += 1
        elif match is None and h in by_hash:
            elsewhere += 1
    part = len({t for t in (truth_path(truth, p.lstrip('/')) for p in part_paths) if t and t not in seen})
    return rc, right, len(truth), part, wrong, elsewhere


def refuse_cell(truth, rc, listing, xdir):
    files = extracted(listing, xdir)
    wrong = 0
    for path, h in files:
        key = path.lstrip('/')
        match = truth_path(truth, key)
        if match is None or truth[match] != h:
            wrong += 1
    refused = rc != 0 and not files
    return rc, 1 if refused else 0, 1, 0, wrong, 0


def main():
    args = sys.argv[1:]
    full = '--full' in args
    args = [a for a in args if a != '--full']
    only = None
    if '--rows' in args:
        i = args.index('--rows')
        only = set(args[i + 1].split(','))
        del args[i:i + 2]
    if len(args) != 1:
        sys.exit(__doc__)
    work = args[0]
    bkprobe = os.environ['BKPROBE']
    os.makedirs(work, exist_ok=True)
    for card in rows(full):
        if only and card.name not in only:
            continue
        d = os.path.join(work, card.name)
        os.makedirs(d, exist_ok=True)
        a, b, o, f, t = (os.path.join(d, n) for n in ('card.img', 'blank.img', 'other.img', 'again.img', 'twin.img'))
        stage = os.path.join(d, 'stage')
        truth = card.build(a, stage, 1, 'F')
        # A row of twins is read in the twin modes only.
        pair = isinstance(card, TwinCard)
        other = not pair and card.build(o, stage, 2, 'G') is not None
        twin = hasattr(card, 'twin') and card.twin(a, t, stage)
        if not pair:
            sparse(b, card.size)
            must(card.mkfs_cmd(b))
            shutil.copyfile(a, f)
            must(card.mkfs_cmd(f))
        modes = [] if pair else ['behind', 'blank'] + (['other'] if other else []) + ['reformat']
        modes += ['twin', 'twinbehind'] if twin else []
        for img in [a] + ([] if pair else [b]) + ([o] if other else []) + ([t] if twin else []):
            zero_sector0(img)
        dat = os.path.join(d, 's.dat')
        env = dict(os.environ, BK_DEVICE_MAP='disk0=%s:removable' % a)
        r = run([bkprobe, 'scanstate', 'save', '--deep', '0x80', dat, '--offset', '0', '--fs', card.fs], env=env)
        if r.returncode != 0 or not os.path.exists(dat):
            for mode in modes:
                total = len(truth) if mode in ('behind', 'twinbehind') else 1
                print('\t'.join(map(str, (card.name, mode, r.returncode or 1, 0, total, 0, 0, 0))))
            continue
        out = os.path.join(d, 'load')
        cells = []
        for mode in modes:
            if mode in ('behind', 'twinbehind'):
                devmap = 'disk0=%s:removable,disk1=%s:removable' % (b if mode == 'behind' else t, a)
                rc, listing, err = load(bkprobe, dat, devmap, out)
                cells.append((mode, read_cell(truth, rc, listing, err, out + '.x')))
            else:
                img = {'blank': b, 'other': o, 'reformat': f, 'twin': t}[mode]
                rc, listing, err = load(bkprobe, dat, 'disk0=%s:removable' % img, out)
                cells.append((mode, refuse_cell(truth, rc, listing, out + '.x')))
        for mode, cell in cells:
            print('\t'.join(map(str, (card.name, mode) + cell)))
        sys.stdout.flush()
        if not os.environ.get("CARDS_KEEP"): shutil.rmtree(d)


if __name__ == '__main__':
    main()
