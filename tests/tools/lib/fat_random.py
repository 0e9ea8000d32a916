#!/usr/bin/env python3
"""fat_random.py: seeded random damage on FAT12/16/32 volumes, read by
bkprobe's quick scan, deep scan and save, and counted against what was
written.

  fat_random.py make [--intact] SEED IMAGE [TRUTH]
      makes the volume of SEED into IMAGE and prints what it holds and the
      damage done (--intact: the volume before its damage); TRUTH (when
      given) gets "sha256  path" of its live files.
  fat_random.py run [OPTION...] BKPROBE [BKPROBE...]
      makes the volumes of the seeds and reads each with every BKPROBE in
      every mode; prints the failures (seed, damage, what went wrong) and
      the counts per build and FAT type.
        --seeds A-B[,C...]  the seeds (default 1-200); --seed N: one seed
        --select ERE        only the rows whose first word ("r0042")
                            matches ERE
        --modes "quick deep save"   (default: all three)
        --jobs N            volumes at once (default 2)
        --outcomes FILE     the first build's cells, as records.py reads
                            them ("row mode exit right total part wrong
                            elsewhere said")
        --keep DIR          keeps each volume and its runs in DIR/SEED
        --timeout S         a run cut off after S seconds (default 300)
        --intact            the volumes without their damage

A volume (the seed gives everything): mkfs.fat makes an empty FAT12 (1.44
MB or 4 MiB), FAT16 (8-16 MiB) or FAT32 (34-66 MiB) volume; then its files
are laid out here cluster by cluster, as a driver would write them: files
of 1 byte to ~60 clusters taken from a next-free hint that goes round and
sometimes back to the first free cluster (deleted files' holes make later
files fragmented), pairs of files written at once (their clusters
interleaved), files deleted (entry 0xE5, chain freed, bytes left),
folders nested up to 3 deep, some full to their first cluster's last entry,
growing one cluster at a time where they fill (a folder's chain jumps over
the files written meanwhile), and crashed writes: chains in the FAT whose
entry was never written. Every file name is unique on the volume (a
deleted file's too), so that a file written anywhere is known by its name.
Then 1 to 4 damages, each in both FAT copies or in one:
  link-lost:NAME:K:COPIES    the FAT entry of the file's K-th cluster freed
                             (the rest of its chain still allocated: a
                             chain no entry leads to)
  tail-freed:NAME:K:COPIES   its entries from the K-th cluster on freed
                             (K 0: the whole chain)
  cut:NAME:K:COPIES          its chain ends at the K-th cluster, the rest freed
  cross:NAME:K:OTHER:J:COPIES  its K-th entry leads into OTHER's J-th
                             cluster (J 0: OTHER's first), its own tail freed
  fat-sector:S:COPIES        the FAT's sector S (of those that hold used
                             entries) zeroed
  entry-wiped:NAME           the short entry of a file or folder replaced by
                             an empty deleted one (0xE5, the rest zeros)
  folder-freed:NAME:COPIES   a folder's chain freed
  boot:FIELD=VALUE           one field of the boot sector wrong (as
                             fat_damage.py names them); at most one a volume
COPIES is 1, 2 or 12 (the first copy, the second, both).

The truth: a live file is one whose short entry (not deleted before the
damage, not wiped by it) still stands in its folder's clusters on the
damaged volume, whatever became of the folder's chain or entry; its true
path is the path it was written at, its true bytes those written. Of each
run (the extract folder and listing of a scan, the save's folder and
report), per live file, by its name:
  right      its true bytes written (said or not, at any path)
  elsewhere  right, but not at its true path (a lost folder, ...)
  said       right, and said all the same
  part       not right, but said: named in a notice (extracted in part or with
             guessed bytes, not extracted; saved in part, written whole
             with guessed bytes, not saved), its bytes a guess or none
  wrong      written with other bytes and not said, at its path or any
             other (SILENT WRONG)
  missing    written nowhere and not said; MISSING@0 where the run exited 0,
             or 1 with no word but the notices of deleted files (a deleted
             file whose clusters were taken since has no data: that is no
             word about the live files)
The property: no live file is silent wrong, none is MISSING@0. A run that
crashed (exit 125 and up) or was cut off (124) fails as well. The outcomes
(records.py's cells) count the files as above: right, total (the live
files), part, wrong, elsewhere, said; records.py finds a cell worse with
more wrong or more lost unsaid (total - right - part).
"""
import array
import concurrent.futures
import hashlib
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fat_damage  # noqa: E402

GEOMETRIES = {
    12: [('1440K', '-F 12 -s 1'), ('4M', '-F 12 -s 2'), ('4M', '-F 12 -s 4')],
    16: [('8M', '-F 16 -s 1'), ('12M', '-F 16 -s 2'), ('16M', '-F 16 -s 4')],
    32: [('34000K', '-F 32 -s 1'), ('66M', '-F 32 -s 2')],
}
MODES = ('quick', 'deep', 'save')


def fat_type_of(seed):
    return (12, 16, 32)[seed % 3]


class Folder:
    def __init__(self, name, path, parent, chain, fixed_root=0):
        self.name, self.path, self.parent = name, path, parent
        self.chain = chain  # clusters; [] for a FAT12/16 root
        self.fixed = fixed_root  # entries of a FAT12/16 root, else 0
        self.entries = []  # 32-byte entries, in order
        self.entry = None  # (folder, index) of its own entry in its parent


class File:
    def __init__(self, name, path, folder, data):
        self.name, self.path, self.folder, self.data = name, path, folder, data
        self.chain = []
        self.entry = None  # (folder, index)
        self.deleted = False


class Volume:
    """A FAT volume that mkfs.fat made, its files laid out in memory and
    written at the end."""

    def __init__(self, image, rng):
        self.image, self.rng = image, rng
        with open(image, 'rb') as f:
            b = f.read(512)
        self.boot = b
        self.bps, self.spc, self.res, self.nfats, self.rootents = struct.unpack_from('<HBHBH', b, 11)
        fsz16 = struct.unpack_from('<H', b, 22)[0]
        self.fat32 = fsz16 == 0
        self.fsz = struct.unpack_from('<I', b, 36)[0] if self.fat32 else fsz16
        total = struct.unpack_from('<H', b, 19)[0] or struct.unpack_from('<I', b, 32)[0]
        self.rootsec = self.res + self.nfats * self.fsz
        self.datasec = self.rootsec + (self.rootents * 32 + self.bps - 1) // self.bps
        self.count = (total - self.datasec) // self.spc
        self.bits = 32 if self.fat32 else 12 if self.count < 4085 else 16
        self.csize = self.spc * self.bps
        self.eoc = {12: 0xFFF, 16: 0xFFFF, 32: 0x0FFFFFFF}[self.bits]
        self.fat = [0] * (self.count + 2)
        self.fat[0] = {12: 0xF00, 16: 0xFF00, 32: 0x0FFFFF00}[self.bits] | b[21]
        self.fat[1] = self.eoc
        self.data = {}  # cluster -> bytes written there
        self.hint = 2
        self.files, self.folders, self.crashed = [], [], []
        self.serial = 0
        if self.fat32:
            self.rootcl = struct.unpack_from('<I', b, 44)[0]
            self.fat[self.rootcl] = self.eoc
            self.root = Folder('', '', None, [self.rootcl])
            self.hint = self.rootcl + 1
        else:
            self.root = Folder('', '', None, [], fixed_root=self.rootents)
        self.folders.append(self.root)
        # Files are kept within the first clusters: a few MiB of data.
        self.limit = min(self.count + 2, 2 + max(600, min(self.count, 2400)))

    # -- allocation
    def free_from(self, start):
        for c in list(range(start, self.limit)) + list(range(2, start)):
            if self.fat[c] == 0:
                return c
        return None

    def take(self, n, first_free=False):
        """N clusters for a file, each from the next-free hint (or the
        first free cluster), linked in order; None when the volume is full."""
        if self.fat[2:self.limit].count(0) < n:
            return None
        out = []
        at = 2 if first_free else self.hint
        for _ in range(n):
            c = self.free_from(at)
            self.fat[c] = self.eoc
            if out:
                self.fat[out[-1]] = c
            out.append(c)
            at = c + 1
        self.hint = at if at < self.limit else 2
        return out

    def name(self, prefix='F'):
        self.serial += 1
        return '%s%04d.%s' % (prefix, self.serial, self.rng.choice(('BIN', 'DAT', 'JPG', 'TXT')))

    # -- folders and entries
    def short(self, name):
        stem, _, ext = name.partition('.')
        return (stem.ljust(8) + ext.ljust(3)).encode()

    def make_entry(self, name, attr, first, size):
        return self.short(name) + bytes([attr, 0, 0]) + struct.pack(
            '<HHHHHHHI', 0x6000, 0x5021, 0x5021, first >> 16, 0x6000, 0x5021, first & 0xFFFF, size)

    def add_entry(self, folder, entry):
        """Puts ENTRY into FOLDER, the folder's chain grown by a cluster
        from the hint where it is full; None where a fixed root is full."""
        per = self.csize // 32
        if folder.fixed:
            if len(folder.entries) >= folder.fixed:
                return None
        elif len(folder.entries) >= per * len(folder.chain):
            grow = self.take(1)
            if grow is None:
                return None
            self.fat[folder.chain[-1]] = grow[0]
            folder.chain += grow
        folder.entries.append(entry)
        return (folder, len(folder.entries) - 1)

    def write_file(self, folder, size, chain=None, prefix='F'):
        name = self.name(prefix)
        f = File(name, (folder.path + '/' if folder.path else '') + name, folder,
                 self.bytes_of(name, size))
        n = (size + self.csize - 1) // self.csize
        if chain is None:
            chain = self.take(n, first_free=self.rng.random() < 0.3)
            if chain is None:
                return None
        f.chain = chain
        at = self.add_entry(folder, self.make_entry(name, 0x20, chain[0], size))
        if at is None:
            self.free(chain)
            return None
        f.entry = at
        self.put(f.chain, f.data)
        self.files.append(f)
        return f

    def bytes_of(self, name, size):
        r = random.Random(name + str(self.rng.random()))
        return r.randbytes(size)

    def put(self, chain, data):
        for k, c in enumerate(chain):
            self.data[c] = data[k * self.csize:(k + 1) * self.csize]

    def free(self, chain):
        for c in chain:
            self.fat[c] = 0

    def mkdir(self, parent):
        self.serial += 1
        name = 'D%04d' % self.serial
        chain = self.take(1)
        if chain is None:
            return None
        d = Folder(name, (parent.path + '/' if parent.path else '') + name, parent, chain)
        at = self.add_entry(parent, self.make_entry(name, 0x10, chain[0], 0))
        if at is None:
            self.free(chain)
            return None
        d.entry = at
        up = parent.chain[0] if parent.chain and parent is not self.root else 0
        d.entries = [self.make_entry('.', 0x10, chain[0], 0), self.make_entry('..', 0x10, up, 0)]
        d.entries[0] = b'.          ' + d.entries[0][11:]
        d.entries[1] = b'..         ' + d.entries[1][11:]
        self.folders.append(d)
        return d

    def size(self):
        r = self.rng.random()
        if r < 0.15:
            return self.rng.randint(1, self.csize)  # within one cluster
        if r < 0.25:
            return self.csize * self.rng.randint(2, 6)  # whole clusters
        if r < 0.9:
            return self.rng.randint(self.csize + 1, self.csize * 12)
        return self.rng.randint(self.csize * 12, self.csize * 60)

    def lay_out(self):
        rng = self.rng
        budget = (self.limit - 2) * 3 // 5
        used = lambda: self.limit - 2 - self.fat[2:self.limit].count(0)  # noqa: E731
        ops = rng.randint(30, 70)
        for _ in range(ops):
            if used() > budget:
                break
            folder = rng.choice(self.folders)
            r = rng.random()
            if r < 0.5:
                self.write_file(folder, self.size())
            elif r < 0.6 and len(self.folders) < 10:
                depth = folder.path.count('/') + 1 if folder.path else 0
                if depth < 3:
                    self.mkdir(folder)
            elif r < 0.66:
                # A folder filled to its first cluster's last entry, and
                # now and then one file more (its chain goes on).
                d = self.mkdir(folder)
                if d is not None:
                    n = self.csize // 32 - 2 + (rng.random() < 0.4)
                    for _ in range(n):
                        if self.write_file(d, rng.randint(1, self.csize * 2)) is None:
                            break
            elif r < 0.76:
                # Two files written at once: their clusters interleaved.
                a, b = self.size(), self.size()
                na, nb = (a + self.csize - 1) // self.csize, (b + self.csize - 1) // self.csize
                run = rng.randint(1, 3)
                both = self.take(na + nb)
                if both is None:
                    continue
                self.free(both)
                ca, cb, i = [], [], 0
                while len(ca) < na or len(cb) < nb:
                    for lst, n in ((ca, na), (cb, nb)):
                        for _ in range(run):
                            if len(lst) < n:
                                lst.append(both[i])
                                i += 1
                for lst in (ca, cb):
                    for k, c in enumerate(lst):
                        self.fat[c] = lst[k + 1] if k + 1 < len(lst) else self.eoc
                if self.write_file(folder, a, ca) is None:
                    self.free(cb)
                    continue
                self.write_file(rng.choice(self.folders), b, cb)
            elif r < 0.9:
                live = [f for f in self.files if not f.deleted]
                if live:
                    f = rng.choice(live)
                    f.deleted = True
                    folder_, i = f.entry
                    e = folder_.entries[i]
                    folder_.entries[i] = b'\xe5' + e[1:]
                    self.free(f.chain)
            else:
                # A crashed write: a chain in the FAT, its bytes written, its
                # entry never.
                size = self.size()
                chain = self.take((size + self.csize - 1) // self.csize)
                if chain is not None:
                    self.serial += 1
                    self.put(chain, self.bytes_of('crash%d' % self.serial, size))
                    self.crashed.append(chain)

    # -- damage
    def live(self):
        return [f for f in self.files if not f.deleted]

    def copies(self):
        return self.rng.choice(('12', '12', '12', '1', '2'))

    def set(self, fats, c, v, copies):
        for k in copies:
            fats[int(k) - 1][c] = v

    def damage(self, fats):
        rng = self.rng
        done = []
        kinds = ['link-lost'] * 4 + ['tail-freed'] * 2 + ['cut'] + ['cross'] * 2 + ['fat-sector'] * 2 + \
            ['entry-wiped'] + ['folder-freed'] + ['boot']
        n = rng.choice((1, 1, 2, 2, 3, 4))
        boot = None
        for _ in range(n):
            kind = rng.choice(kinds)
            live = self.live()
            many = [f for f in live if len(f.chain) >= 2]
            folders = [d for d in self.folders if d is not self.root or self.fat32]
            cp = self.copies()
            if kind == 'link-lost' and many:
                f = rng.choice(many)
                k = rng.randrange(len(f.chain) - 1)
                self.set(fats, f.chain[k], 0, cp)
                done.append('link-lost:%s:%d:%s' % (f.name, k, cp))
            elif kind == 'tail-freed' and live:
                f = rng.choice(live)
                k = rng.randrange(len(f.chain))
                for c in f.chain[k:]:
                    self.set(fats, c, 0, cp)
                done.append('tail-freed:%s:%d:%s' % (f.name, k, cp))
            elif kind == 'cut' and many:
                f = rng.choice(many)
                k = rng.randrange(len(f.chain) - 1)
                self.set(fats, f.chain[k], self.eoc, cp)
                for c in f.chain[k + 1:]:
                    self.set(fats, c, 0, cp)
                done.append('cut:%s:%d:%s' % (f.name, k, cp))
            elif kind == 'cross' and len(many) >= 2:
                f, g = rng.sample(many, 2)
                k = rng.randrange(len(f.chain) - 1)
                j = rng.randrange(len(g.chain)) if rng.random() < 0.6 else 0
                for c in f.chain[k + 1:]:
                    self.set(fats, c, 0, cp)
                self.set(fats, f.chain[k], g.chain[j], cp)
                done.append('cross:%s:%d:%s:%d:%s' % (f.name, k, g.name, j, cp))
            elif kind == 'fat-sector':
                used = [c for c in range(2, self.limit) if self.fat[c]]
                sectors = sorted({c * self.bits // 8 // self.bps for c in used})
                s = rng.choice(sectors)
                done.append('fat-sector:%d:%s' % (s, cp))
                self.zeroed = getattr(self, 'zeroed', []) + [(s, cp)]
            elif kind == 'entry-wiped' and (live or len(self.folders) > 1):
                pool = live + self.folders[1:]
                x = rng.choice(pool)
                folder_, i = x.entry
                folder_.entries[i] = b'\xe5' + bytes(31)
                done.append('entry-wiped:%s' % x.name)
            elif kind == 'folder-freed' and folders:
                d = rng.choice(folders)
                for c in d.chain:
                    self.set(fats, c, 0, cp)
                done.append('folder-freed:%s:%s' % (d.name or 'ROOT', cp))
            elif kind == 'boot' and boot is None:
                v = fat_damage.boot_fields(self.image)
                names = [x for x in fat_damage.full_set(v) if not x.endswith('+6')]
                boot = rng.choice(names)
                done.append('boot:' + boot)
        return done, boot

    # -- writing
    def fat_bytes(self, fat):
        if self.bits != 12:
            out = array.array('I' if self.bits == 32 else 'H', fat)
            if sys.byteorder != 'little':
                out.byteswap()
            out = out.tobytes()
        else:
            out = bytearray()
            for i in range(0, len(fat), 2):
                a, b = fat[i], fat[i + 1] if i + 1 < len(fat) else 0
                x = a | b << 12
                out += bytes((x & 0xFF, x >> 8 & 0xFF, x >> 16 & 0xFF))
            out = bytes(out)
        n = self.fsz * self.bps
        return (out + bytes(n))[:n]

    def live_after(self):
        """The live files once damaged: their entry still in its folder."""
        out = []
        for f in self.files:
            if f.deleted:
                continue
            folder, i = f.entry
            if folder.entries[i][:11] == self.short(f.name):
                out.append(f)
        return out

    def write(self, damages, boot, fats):
        with open(self.image, 'r+b') as img:
            for c, d in self.data.items():
                img.seek((self.datasec + (c - 2) * self.spc) * self.bps)
                img.write(d)
            for d in self.folders:
                raw = b''.join(d.entries)
                if d.fixed:
                    img.seek(self.rootsec * self.bps)
                    img.write(raw)
                    continue
                for k, c in enumerate(d.chain):
                    img.seek((self.datasec + (c - 2) * self.spc) * self.bps)
                    img.write((raw[k * self.csize:(k + 1) * self.csize] + bytes(self.csize))[:self.csize])
            tables = [bytearray(self.fat_bytes(f)) for f in fats]
            for s, cp in getattr(self, 'zeroed', []):
                for k in cp:
                    tables[int(k) - 1][s * self.bps:(s + 1) * self.bps] = bytes(self.bps)
            for k in range(self.nfats):
                img.seek((self.res + k * self.fsz) * self.bps)
                img.write(tables[min(k, len(tables) - 1)])
            if self.fat32:
                # The free count and next-free hint unknown.
                fsinfo = struct.unpack_from('<H', self.boot, 48)[0]
                img.seek(fsinfo * self.bps + 488)
                img.write(struct.pack('<II', 0xFFFFFFFF, 0xFFFFFFFF))
        options = ''
        if boot:
            sectors, patches, options = fat_damage.damage(fat_damage.boot_fields(self.image), boot)
            with open(self.image, 'r+b') as img:
                for s in sectors.split():
                    for p in patches.split():
                        off, width, value = (int(x) for x in p.split(':'))
                        img.seek(int(s) * 512 + off)
                        img.write(bytes(width) if value == 0 else value.to_bytes(width, 'little'))
        return options


def make(seed, image, intact=False):
    """Makes the volume of SEED (INTACT: without its damage); returns
    (description, options, live files as [(path, sha256)], the names of
    the deleted files less their first letter)."""
    rng = random.Random(seed)
    bits = fat_type_of(seed)
    size, opts = rng.choice(GEOMETRIES[bits])
    if os.path.exists(image):
        os.remove(image)
    subprocess.run(['truncate', '-s', size, image], check=True)
    subprocess.run(['mkfs.fat', '-i', '%08X' % (seed & 0xFFFFFFFF)] + opts.split() + [image], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    v = Volume(image, rng)
    if v.bits != bits:
        raise SystemExit('fat_random.py: mkfs.fat %s made FAT%d, not FAT%d' % (opts, v.bits, bits))
    v.lay_out()
    fats = [list(v.fat), list(v.fat)]
    damages, boot = v.damage(fats)
    if intact:
        # The same seed's layout, the damage drawn (so that nothing else
        # changes) but not done.
        damages, boot, fats, v.zeroed = [], None, [list(v.fat), list(v.fat)], []
        for f in v.files:
            if not f.deleted:
                folder, i = f.entry
                folder.entries[i] = v.make_entry(f.name, 0x20, f.chain[0], len(f.data))
        for d in v.folders[1:]:
            folder, i = d.entry
            folder.entries[i] = v.make_entry(d.name, 0x10, d.chain[0], 0)
    options = v.write(damages, boot, fats)
    live = [(f.path, hashlib.sha256(f.data).hexdigest()) for f in v.live_after()]
    # A deleted file is listed with its first letter replaced: known by the rest.
    gone = {f.name[1:].upper() for f in v.files if f.deleted}
    geometry = 'f%d-%s-s%d' % (bits, size, v.spc)
    desc = {
        'row': 'r%04d %s %s' % (seed, geometry, ' '.join(damages) or 'none'),
        'files': len(v.files) - sum(f.deleted for f in v.files), 'deleted': sum(f.deleted for f in v.files),
        'folders': len(v.folders) - 1, 'crashed': len(v.crashed), 'live': len(live),
        'fragmented': sum(1 for f in v.files if not f.deleted and any(
            b != a + 1 for a, b in zip(f.chain, f.chain[1:]))),
        'jumping': sum(1 for d in v.folders if any(b != a + 1 for a, b in zip(d.chain, d.chain[1:]))),
    }
    return desc, options, live, gone


# -- reading a run


NOT_A_WORD = re.compile(r'^(bkprobe: item \d+ (not extracted|extracted in part|extracted with guessed bytes): |'
                        r'bkprobe: \d+ of \d+ files |'
                        r'The signature database |bkprobe: no active signatures )')


def written_files(mode, out, stdout, stderr):
    """(listed or saved path, file on disk, said) of each file a run wrote,
    and whether the run said anything other than notices of single files
    (on standard error)."""
    written = []
    with open(stderr, errors='replace') as f:
        text = f.read()
    words = any(line.strip() and not NOT_A_WORD.match(line) for line in text.splitlines())
    if mode != 'save':
        written = fat_damage.extracted_said(text, stdout, out)
    else:
        said, report = fat_damage.saved_said(stdout, out)
        saved = set()
        for dirpath, _, files in os.walk(out):
            for name in files:
                full = os.path.join(dirpath, name)
                if report and os.path.abspath(full) == os.path.abspath(report):
                    continue
                rel = os.path.relpath(full, out)
                saved.add(rel)
                is_said = any(s == rel or s.startswith(rel + ': ') for s in said)
                written.append((rel[len('#Root/'):] if rel.startswith('#Root/') else rel, full, is_said))
        # The not saved are in the report only.
        for line in said:
            rel = line.split(': ', 1)[0]
            if rel not in saved:
                written.append((rel[len('#Root/'):] if rel.startswith('#Root/') else rel, '', True))
    return written, words


def count(live, gone, mode, rc, out, stdout, stderr):
    """The counts of one run: dict of right, total, part, wrong, elsewhere,
    said, placed, missing, quiet (the run exited 0, or 1 for deleted files
    only: it said nothing that covers a live file), and the names of the
    files silent wrong and missing."""
    by_name = {}
    written, words = written_files(mode, out, stdout, stderr)
    for path, full, said in written:
        by_name.setdefault(os.path.basename(path).upper(), []).append((path, full, said))
    live_names = {os.path.basename(p).upper() for p, _ in live}
    # Notices of other files than deleted ones (crashed writes found, lost
    # folders, live files) may tell the user that files are missing.
    noticed = any(said and not (name not in live_names and name[1:] in gone)
                  for name, copies in by_name.items() for _, _, said in copies)
    c = dict(right=0, total=len(live), part=0, wrong=0, elsewhere=0, said=0, missing=0, placed=0,
             quiet=int(rc == 0 or (rc == 1 and not words and not noticed)))
    wrong_names, missing_names = [], []
    for path, digest in live:
        copies = by_name.get(os.path.basename(path).upper(), [])
        sums = [(p, fat_damage.sha256(full) if os.path.isfile(full) else None, s) for p, full, s in copies]
        right = [(p, s) for p, d, s in sums if d == digest]
        if right:
            c['right'] += 1
            at_place = [s for p, s in right if p.upper() == path.upper()]
            if at_place:
                c['placed'] += 1
            else:
                c['elsewhere'] += 1
            if all(s for _, s in right):
                c['said'] += 1
        bad = [p for p, d, s in sums if d != digest and d is not None and not s]
        if bad:
            # Written with other bytes and not said, wherever it was put
            # (named with the path it was put at where that is another).
            c['wrong'] += 1
            wrong_names.append(path if path.upper() in (p.upper() for p in bad) else '%s(at %s)' % (path, bad[0]))
        elif not right:
            if any(s for _, _, s in sums):
                c['part'] += 1
            else:
                c['missing'] += 1
                missing_names.append(path)
    return c, wrong_names, missing_names


def run_one(seed, builds, modes, keep, timeout, intact=False):
    work = tempfile.mkdtemp(prefix='fat_random.')
    try:
        image = os.path.join(work, 'img')
        desc, options, live, gone = make(seed, image, intact)
        results = []
        for b, probe in enumerate(builds):
            for mode in modes:
                out = os.path.join(work, '%d-%s' % (b, mode))
                so, se = out + '.out', out + '.err'
                if mode == 'save':
                    os.makedirs(out + '.d')
                    cmd = [probe, 'save', image, out + '.d'] + options.split()
                else:
                    cmd = [probe, 'scan', mode, image] + options.split() + ['--extract', out + '.d']
                with open(so, 'wb') as o, open(se, 'wb') as e:
                    try:
                        rc = subprocess.run(['timeout', '-k', '10', str(timeout)] + cmd, stdout=o, stderr=e,
                                            env=dict(os.environ, LC_ALL='C.UTF-8')).returncode
                    except OSError as x:
                        e.write(str(x).encode())
                        rc = 127
                    if rc < 0:
                        rc = 128 - rc
                c, wrong, missing = count(live, gone, mode, rc, out + '.d', so, se)
                with open(se, errors='replace') as f:
                    first = next((line.strip()[:120] for line in f if not re.match(
                        r'^(bkprobe: item \d+ |bkprobe: \d+ of \d+ files |The signature database |'
                        r'bkprobe: no active signatures )', line)), '')
                results.append(dict(build=b, mode=mode, rc=rc, c=c, wrong=wrong, missing=missing, first=first))
                if not keep:
                    shutil.rmtree(out + '.d', ignore_errors=True)
        if keep:
            dest = os.path.join(keep, 'r%04d' % seed)
            shutil.rmtree(dest, ignore_errors=True)
            shutil.copytree(work, dest)
            with open(os.path.join(dest, 'truth'), 'w') as f:
                f.writelines('%s  %s\n' % (d, p) for p, d in live)
        return seed, desc, live, results, None
    except Exception as x:  # noqa: BLE001 - a volume that cannot be made is a failure of its own
        return seed, None, None, None, '%s: %s' % (type(x).__name__, x)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def parse_seeds(text):
    out = []
    for part in text.split(','):
        a, _, z = part.partition('-')
        out += range(int(a), int(z or a) + 1)
    return out


def label(path):
    parts = os.path.abspath(path).split('/')
    if len(parts) > 4 and parts[-4:-1] == ['build', 'tools', 'bkprobe']:
        return parts[-5]
    return parts[-2] if len(parts) > 1 else path


def run(args):
    seeds, select, modes, jobs, outcomes, keep, timeout = list(range(1, 201)), '', list(MODES), 2, '', '', 300
    intact = False
    builds = []
    i = 0
    while i < len(args):
        a = args[i]
        if a in ('--seeds', '--seed'):
            seeds = parse_seeds(args[i + 1])
        elif a == '--select':
            select = args[i + 1]
        elif a == '--modes':
            modes = args[i + 1].split()
        elif a == '--jobs':
            jobs = int(args[i + 1])
        elif a == '--outcomes':
            outcomes = args[i + 1]
        elif a == '--keep':
            keep = os.path.abspath(args[i + 1])
        elif a == '--timeout':
            timeout = int(args[i + 1])
        elif a == '--intact':
            intact = True
            i += 1
            continue
        elif a.startswith('-'):
            sys.exit(__doc__)
        else:
            builds.append(os.path.abspath(a))
            i += 1
            continue
        i += 2
    if not builds or any(m not in MODES for m in modes):
        sys.exit(__doc__)
    for b in builds:
        if not os.access(b, os.X_OK):
            sys.exit('fat_random.py: not an executable: %s' % b)
    if select:
        seeds = [s for s in seeds if re.search(select, 'r%04d' % s)]
    if keep:
        os.makedirs(keep, exist_ok=True)
    labels = [label(b) for b in builds]
    # Per build and FAT type: volumes, files, runs, silent wrong, missing
    # under exit 0, right at their place, cut off or crashed.
    tally = {}
    failures = 0
    done = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for seed, desc, live, results, error in pool.map(
                lambda s: run_one(s, builds, modes, keep, timeout, intact), seeds):
            done[seed] = (desc, live, results, error)
            if error:
                failures += 1
                print('FAIL r%04d: the volume could not be made: %s' % (seed, error), flush=True)
                continue
            bits = fat_type_of(seed)
            for b in range(len(builds)):
                t = tally.setdefault((b, bits), dict(volumes=0, files=0, runs=0, wrong=0, missing0=0, placed=0,
                                                     right=0, said=0, part=0, crashed=0, failing=set()))
                t['volumes'] += 1
                t['files'] += len(live)
            for r in results:
                t = tally[(r['build'], bits)]
                c = r['c']
                t['runs'] += 1
                t['wrong'] += c['wrong']
                t['right'] += c['right']
                t['placed'] += c['placed']
                t['said'] += c['said']
                t['part'] += c['part']
                m0 = c['missing'] if c['quiet'] else 0
                t['missing0'] += m0
                bad = []
                if c['wrong']:
                    bad.append('SILENT-WRONG %d (%s)' % (c['wrong'], ' '.join(r['wrong'][:6])))
                if m0:
                    bad.append('MISSING@0 %d (%s)' % (m0, ' '.join(r['missing'][:6])))
                if r['rc'] >= 124:
                    t['crashed'] += 1
                    bad.append('exit %d' % r['rc'])
                if bad:
                    t['failing'].add(seed)
                    if r['build'] == 0:
                        failures += 1
                    print('FAIL %s  %s %s: exit %d, right %d/%d (at place %d), said %d, part %d: %s%s' % (
                        desc['row'], labels[r['build']], r['mode'], r['rc'], c['right'], c['total'], c['placed'],
                        c['said'], c['part'], '; '.join(bad), ' | ' + r['first'] if r['first'] else ''),
                        flush=True)
    if outcomes:
        with open(outcomes + '.new', 'w') as f:
            for seed in seeds:
                desc, live, results, error = done[seed]
                if error:
                    continue
                for r in results:
                    if r['build'] != 0:
                        continue
                    c = r['c']
                    f.write('\t'.join([desc['row'], r['mode']] + [str(x) for x in (
                        r['rc'], c['right'], c['total'], c['part'], c['wrong'], c['elsewhere'], c['said'])]) + '\n')
        os.replace(outcomes + '.new', outcomes)
    print('# per build and FAT type: volumes, their live files; runs (%s), and over all runs the files silent'
          ' wrong, missing under exit 0 (or 1 for deleted files only), right at their place, right, right but'
          ' said, said and not right; runs cut off or crashed; volumes with a failing run' % ', '.join(modes))
    for (b, bits), t in sorted(tally.items()):
        print('%-12s FAT%-2d volumes %4d files %5d  runs %4d: SILENT-WRONG %4d  MISSING@0 %4d  at place %6d'
              '  right %6d  said-right %4d  said-part %4d  crashed %d  failing volumes %d' % (
                  labels[b], bits, t['volumes'], t['files'], t['runs'], t['wrong'], t['missing0'], t['placed'],
                  t['right'], t['said'], t['part'], t['crashed'], len(t['failing'])))
    for b in range(len(builds)):
        fails = sorted(set().union(*(t['failing'] for (bb, _), t in tally.items() if bb == b)))
        print('%s failing seeds (%d): %s' % (labels[b], len(fails), ' '.join(str(s) for s in fails) or '-'))
    if any(t['failing'] for t in tally.values()):
        print('(one seed again, its volume and runs kept: %s run --seed N --keep DIR BKPROBE)' % sys.argv[0])
    return 1 if failures else 0


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    cmd = sys.argv[1]
    intact = len(sys.argv) > 2 and sys.argv[2] == '--intact'
    args = sys.argv[3:] if intact else sys.argv[2:]
    if cmd == 'make' and len(args) in (2, 3):
        desc, options, live, _ = make(int(args[0]), args[1], intact)
        for k, v in desc.items():
            print('%s: %s' % (k, v))
        print('options: %s' % (options or '-'))
        if len(args) == 3:
            with open(args[2], 'w') as f:
                f.writelines('%s  %s\n' % (d, p) for p, d in live)
    elif cmd == 'run':
        sys.exit(run(sys.argv[2:]))
    else:
        sys.exit(__doc__)


if __name__ == '__main__':
    main()
