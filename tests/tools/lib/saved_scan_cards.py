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
    shared)."""

    def __init__(self, name, size_mib, files):
        super().__init__(name, size_mib, ['--invariant', '-F', '32', '-s', '8'],
                         [(p, h, t, 0) for p, h, t, _ in files])
        self.shared = {p for p, _, _, sh in files if sh}

    def build(self, img, stage, seed, prefix):
        if prefix != 'F':
            return None
        return self.make(img, stage, seed)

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
            data = bytes(head) + random_bytes(same if path in self.shared else own, tail)
            with open(full, 'wb') as f:
                f.write(data)
            os.utime(full, (when, when))
            when += 2
            truth[path] = hashlib.sha256(data).hexdigest()
            groups.setdefault(os.path.dirname(path), []).append(full)
        # Each folder and its files in the order first named; folders get
        # the time of the clock, the same one on both.
        env = dict(os.environ, MTOOLS_SKIP_CHECK='1', SOURCE_DATE_EPOCH='1600000000')
        for folder, paths in groups.items():
            must(['mmd', '-i', img, '::' + folder], env=env)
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

    def __init__(self, name, size_mib, files):
        super().__init__(name, size_mib, [], [(os.path.basename(f[0]),) + f[1:] for f in files], 'ntfs')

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
        """The card with its (last) clip's bytes changed."""
        replace_bytes(card, img, self.clip, bytes(b ^ 0x5A for b in self.clip))
        return True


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
    table.append(ExFatFixtureCard('exfat-clip50-100'))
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
