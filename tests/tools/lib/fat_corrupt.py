#!/usr/bin/env python3
"""fat_corrupt.py CASE SRC DST: writes DST, a copy of the FAT volume image
SRC damaged in the way CASE names (see CASES below); DST the same as SRC
damages it in place. CASE is cases joined by "+", each a name or, for the
cases that take them, the name and its arguments joined by ":"
("fat-zero:12:1-8").
fat_corrupt.py whole IMAGE: prints the short names (11 bytes) of the root's
files whose chain is whole in one of the FAT copies."""
import random
import shutil
import struct
import sys


def short_name(e):
    """An entry's short name, NAME.EXT."""
    name = e[:8].rstrip().decode('latin-1')
    if e[8:11].strip():
        name += '.' + e[8:11].rstrip().decode('latin-1')
    return name


def start_cluster(e):
    """The first cluster an entry names (both halves)."""
    return struct.unpack_from('<H', e, 20)[0] << 16 | struct.unpack_from('<H', e, 26)[0]


class Volume:
    def __init__(self, path):
        self.f = open(path, 'r+b')
        b = self.read(0, 512)
        self.bps, self.spc, self.res, self.nfats, self.rootents = struct.unpack_from('<HBHBH', b, 11)
        fsz16 = struct.unpack_from('<H', b, 22)[0]
        self.fat32 = fsz16 == 0
        self.fsz = struct.unpack_from('<I', b, 36)[0] if self.fat32 else fsz16
        self.rootcl = struct.unpack_from('<I', b, 44)[0] if self.fat32 else 0
        self.rootsec = self.res + self.nfats * self.fsz
        self.data = self.rootsec + (self.rootents * 32 + 511) // 512
        total = struct.unpack_from('<H', b, 19)[0] or struct.unpack_from('<I', b, 32)[0]
        self.clusters = (total - self.data) // self.spc
        self.fat12 = not self.fat32 and self.clusters < 4085

    def read(self, off, n):
        self.f.seek(off)
        return self.f.read(n)

    def write(self, off, data):
        self.f.seek(off)
        self.f.write(data)

    def eoc(self):
        return 0xFFF if self.fat12 else 0xFFFF if not self.fat32 else 0x0FFFFFFF

    def get_fat(self, c, k=0):
        base = (self.res + k * self.fsz) * 512
        if self.fat32:
            return struct.unpack('<I', self.read(base + 4 * c, 4))[0] & 0x0FFFFFFF
        if self.fat12:
            v = struct.unpack('<H', self.read(base + c * 3 // 2, 2))[0]
            return v >> 4 if c & 1 else v & 0xFFF
        return struct.unpack('<H', self.read(base + 2 * c, 2))[0]

    def chain(self, c):
        """The clusters of the chain from C in the first FAT, as far as it
        stays on the volume without a loop."""
        out, seen = [], set()
        while 2 <= c < self.clusters + 2 and c not in seen:
            seen.add(c)
            out.append(c)
            c = self.get_fat(c)
        return out

    def entries(self):
        """(path, entry offset, entry bytes) of every live file and folder
        entry, folder after folder from the root, the folders read through
        the first FAT; path holds the short names of the folders above."""
        todo, seen = [('', 0)], set()
        while todo:
            path, folder = todo.pop(0)
            if folder in seen:
                continue
            seen.add(folder)
            if folder == 0 and not self.fat32:
                spans = [self.dir_bytes(0)]
            else:
                spans = [(self.cluster_off(c), self.spc * 512) for c in self.chain(folder or self.rootcl)]
            for off, n in spans:
                d = self.read(off, n)
                for i in range(0, n, 32):
                    e = d[i:i + 32]
                    if e[0] == 0:
                        break
                    if e[0] == 0xE5 or e[0] == 0x2E or e[11] == 0x0F or e[11] & 0x08:
                        continue
                    yield path, off + i, e
                    if e[11] & 0x10:
                        name = short_name(e)
                        todo.append((path + '/' + name if path else name, start_cluster(e)))

    def files(self):
        """(entry offset, chain, size) of every live file, folder after
        folder from the root, the folders read through the first FAT."""
        return [(off, self.chain(start_cluster(e)), struct.unpack_from('<I', e, 28)[0])
                for _, off, e in self.entries() if not e[11] & 0x10 and start_cluster(e)]

    def cluster_off(self, c):
        return (self.data + (c - 2) * self.spc) * 512

    def set_fat(self, c, v, copies=None):
        """Entry C set to V in every FAT copy, or in COPIES (\"1\", \"2\", \"12\")."""
        for k in range(self.nfats):
            if copies is not None and str(k + 1) not in copies:
                continue
            base = (self.res + k * self.fsz) * 512
            if self.fat32:
                self.write(base + 4 * c, struct.pack('<I', v))
            elif self.fat12:
                off = base + c * 3 // 2
                old = struct.unpack('<H', self.read(off, 2))[0]
                new = (old & 0x000F) | (v << 4) if c & 1 else (old & 0xF000) | v
                self.write(off, struct.pack('<H', new))
            else:
                self.write(base + 2 * c, struct.pack('<H', v))

    def dir_bytes(self, cluster):
        if cluster == 0 and not self.fat32:
            return self.rootsec * 512, self.rootents * 32
        c = cluster or self.rootcl
        return self.cluster_off(c), self.spc * 512

    def find(self, cluster, short):
        """Offset of the live short entry SHORT (11 bytes) in the folder's first cluster."""
        off, n = self.dir_bytes(cluster)
        d = self.read(off, n)
        for i in range(0, n, 32):
            if d[i:i + 11] == short and d[i + 11] != 0x0F:
                return off + i
        raise SystemExit('entry %r not found' % short)

    def start_of(self, entry_off):
        e = self.read(entry_off, 32)
        return struct.unpack_from('<H', e, 20)[0] << 16 | struct.unpack_from('<H', e, 26)[0]

    def set_start(self, entry_off, c):
        self.write(entry_off + 20, struct.pack('<H', c >> 16))
        self.write(entry_off + 26, struct.pack('<H', c & 0xFFFF))


def checksum(name):
    s = 0
    for ch in name:
        s = (((s & 1) << 7) + (s >> 1) + ch) & 0xFF
    return s


def docs(v):
    return v.start_of(v.find(0, b'DOCUME~1   '))


def folder_cycle(v):
    # "Nested Folder" names its own parent as its first cluster, and
    # "Third Level" the root folder's parent chain is made a loop too.
    d = docs(v)
    nested = v.find(d, b'NESTED~1   ')
    third_parent = v.start_of(nested)
    v.set_start(nested, d)
    third = v.find(third_parent, b'THIRDL~1   ')
    v.set_start(third, third_parent)
    v.set_fat(d, d)  # the folder's chain points at itself


def endless_long_name(v):
    # Twenty long-name entries with no terminator and no zero unit, then a
    # short entry, in place of the root's first entries.
    off, n = v.dir_bytes(0)
    short = b'ENDLESS TXT'
    cs = checksum(short)
    entries = b''
    for seq in range(20, 0, -1):
        e = bytearray(32)
        e[0] = seq
        for o in (1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30):
            e[o:o + 2] = b'A\x00'
        e[11] = 0x0F
        e[13] = cs
        entries += bytes(e)
    readme = v.read(v.find(0, b'README  TXT'), 32)
    entries += short + readme[11:]
    v.write(off + 32, entries)  # after the volume label


def huge_fat(v):
    for sec in (0, 6) if v.fat32 else (0,):
        if v.fat32:
            v.write(sec * 512 + 36, struct.pack('<I', 0xFFFFFF00))
        else:
            v.write(sec * 512 + 22, struct.pack('<H', 0xFFFF))


def chain_past_end(v):
    # Every file of "Documents and Settings" continues at a cluster past the volume.
    d = docs(v)
    e = v.start_of(v.find(d, b'ARATHE~1BIN'))
    v.set_fat(e, min(v.clusters + 100, 0xFF0 if v.fat12 else 0xFFF0 if not v.fat32 else 0x0FFFFFF0))
    v.set_fat(v.start_of(v.find(0, b'README  TXT')), 0xFFF6 if not v.fat32 and not v.fat12 else 0xFF6)


def root_loop(v):
    root = v.rootcl if v.fat32 else docs(v)
    v.set_fat(root, root)


def zero_size_carves(v):
    # Free clusters holding headers that state a size of 0.
    c = v.clusters - 10
    v.write(v.cluster_off(c), b'BM' + b'\x00' * 4 + b'\x00' * 4 + struct.pack('<I', 54) + struct.pack('<I', 40))
    v.write(v.cluster_off(c + 2), b'RIFF' + b'\x00' * 4 + b'WAVEfmt ')
    v.write(v.cluster_off(c + 4), b'PK\x03\x04' + b'\x00' * 26)


def dot_everywhere(v):
    # Many free clusters that look like the first cluster of a folder whose
    # parent is itself, with entries naming clusters far past the volume.
    for k in range(40):
        c = v.clusters - 200 + k
        e = bytearray(v.spc * 512)
        e[0:11] = b'.          '
        e[11] = 0x10
        e[26:28] = struct.pack('<H', c & 0xFFFF)
        e[20:22] = struct.pack('<H', c >> 16)
        e[32:43] = b'..         '
        e[43] = 0x10
        e[58:60] = struct.pack('<H', c & 0xFFFF)
        e[64:75] = b'FAR     BIN'
        e[75] = 0x20
        e[88:90] = struct.pack('<H', 0x4A21)
        e[90:92] = struct.pack('<H', 0xFFFF)
        e[84:86] = struct.pack('<H', 0xFFFF)
        e[92:96] = struct.pack('<I', 0xFFFFFFFF)
        v.write(v.cluster_off(c), bytes(e))


def lost_parent(v):
    # The first cluster of "Documents and Settings" is wiped: its subfolders
    # no longer have a parent to hang under.
    d = docs(v)
    v.write(v.cluster_off(d), bytes(v.spc * 512))


def wipe_tree(v):
    # Every FAT entry from cluster 3 on is cleared and the root folder's
    # entries are wiped: the files are left to signature carving.
    for k in range(v.nfats):
        base = (v.res + k * v.fsz) * 512
        first = 3 * 4 if v.fat32 else 3 * 2 if not v.fat12 else 6
        v.write(base + first, bytes(v.fsz * 512 - first))
    off, n = v.dir_bytes(0)
    v.write(off, bytes(n))


def no_fat(v):
    # Both FAT copies are wiped whole; the boot sector and folders stay.
    v.write(v.res * 512, bytes(v.nfats * v.fsz * 512))


def no_boot(v):
    # The boot sector and, on FAT32, its backup are wiped.
    for sec in (0, 6) if v.fat32 else (0,):
        v.write(sec * 512, bytes(512))


def fat_zero(v, copies, span):
    # Sectors of FAT copies zeroed: COPIES the copies by number ("1", "12"),
    # SPAN "A-B" the sectors counted from 1 at each copy's first, or "all".
    first, last = (1, v.fsz) if span == 'all' else (int(x) for x in span.split('-'))
    last = min(last, v.fsz)
    for k in copies:
        v.write((v.res + (int(k) - 1) * v.fsz + first - 1) * 512, bytes((last - first + 1) * 512))


def chains_freed(v):
    # Every file's chain freed in every FAT copy; the entries stay.
    for _, chain, _ in v.files():
        for c in chain:
            v.set_fat(c, 0)


def fat_freed(v):
    # Both FAT copies zeroed but for entries 0 and 1 and, on FAT32, the
    # root folder's: every chain of a file or folder freed.
    keep = [0, 1] + ([v.rootcl] if v.fat32 else [])
    kept = [v.get_fat(c) for c in keep]
    fat_zero(v, '12', 'all')
    for c, value in zip(keep, kept):
        v.set_fat(c, value)


def interrupted(v, count='3'):
    # A copy cut off before the FAT was written: the entries of the COUNT
    # files written last (those whose chains start last) and their data are
    # there, their chains are not.
    for _, chain, _ in sorted(v.files(), key=lambda f: f[1][0])[-int(count):]:
        for c in chain:
            v.set_fat(c, 0)


def longest(v, n):
    """The N files of the longest chains, of two clusters at least."""
    return [f for f in sorted(v.files(), key=lambda f: (-len(f[1]), f[1][0])) if len(f[1]) >= 2][:n]


def chain_short(v):
    # The chains of the three longest files end a cluster early; the last
    # cluster is free.
    for _, chain, _ in longest(v, 3):
        v.set_fat(chain[-2], v.eoc())
        v.set_fat(chain[-1], 0)


def chain_long(v):
    # The chains of the three longest files go on one cluster, the first
    # free one after their end.
    for _, chain, _ in longest(v, 3):
        c = chain[-1] + 1
        while c < v.clusters + 2 and v.get_fat(c) != 0:
            c += 1
        if c < v.clusters + 2:
            v.set_fat(chain[-1], c)
            v.set_fat(c, v.eoc())


def cross_link(v):
    # The longest file's chain runs into the second longest one's after its
    # first cluster; its own clusters after the first stay taken.
    pair = longest(v, 2)
    if len(pair) == 2:
        v.set_fat(pair[0][1][0], pair[1][1][1])


def fat_random(v, copy):
    # FAT copy COPY (1 or 2) written over whole with random bytes (the same
    # on every run), its first sector and media mark too.
    rnd = random.Random(75)
    v.write((v.res + (int(copy) - 1) * v.fsz) * 512, bytes(rnd.getrandbits(8) for _ in range(v.fsz * 512)))


def three_chains(v):
    # The first file whose chain jumps (a fragmented file) keeps its chain;
    # the chains of the two longest other files run from their first
    # cluster to where it jumps, their own clusters after the first left
    # taken.
    files = v.files()
    for _, chain, _ in files:
        jumps = [c for a, c in zip(chain, chain[1:]) if c != a + 1]
        if jumps:
            others = [f for f in sorted(files, key=lambda f: (-len(f[1]), f[1][0]))
                      if f[1] != chain and len(f[1]) >= 2][:2]
            for _, other, _ in others:
                v.set_fat(other[0], jumps[0])
            return


def folder_chains(v):
    """(path, chain) of every live folder below the root, folder after folder
    from the root, read through the first FAT; the path of short names."""
    out = []
    for path, _, e in v.entries():
        if e[11] & 0x10:
            name = short_name(e)
            out.append((path + '/' + name if path else name, v.chain(start_cluster(e))))
    return out


def folders_freed(v):
    # Every folder's chain but the root's freed in every FAT copy; the
    # files' chains stay.
    for _, chain in folder_chains(v):
        for c in chain:
            v.set_fat(c, 0)


def folder_gone(v, path, copies):
    # Folder PATH (short names, "D", "P/Y") gone from its parent (its short
    # entry replaced by an empty deleted one) and its chain freed in COPIES
    # ("1", "2", "12"): the other copy, where there is one, still chains it.
    chain = dict(folder_chains(v))[path.upper()]
    parent, _, name = path.upper().rpartition('/')
    held = [(p, off, e) for p, off, e in v.entries() if p == parent and e[11] & 0x10 and short_name(e) == name]
    if len(held) != 1:
        raise SystemExit('folder-gone: %s not found' % path)
    v.write(held[0][1], b'\xe5' + bytes(31))
    for c in chain:
        v.set_fat(c, 0, copies)


def tail_moved(v, path):
    # The second cluster of folder PATH (short names, "P/Y") moved past
    # every cluster in use, as where a folder grows after its files' data,
    # then the folder's chain freed: its rest lies away from it.
    chain = dict(folder_chains(v))[path.upper()]
    if len(chain) < 2:
        raise SystemExit('tail-moved: %s has one cluster' % path)
    new = max(c for c in range(2, v.clusters + 2) if v.get_fat(c) != 0) + 1
    v.write(v.cluster_off(new), v.read(v.cluster_off(chain[1]), v.spc * 512))
    v.write(v.cluster_off(chain[1]), bytes(v.spc * 512))
    for c in chain:
        v.set_fat(c, 0)
    v.set_fat(new, 0)


def jump_freed(v, path):
    # The FAT entry of folder PATH's cluster before its chain's first jump
    # (the first cluster not followed by the next one) freed: the rest of
    # its chain is one no entry leads to.
    chain = dict(folder_chains(v))[path.upper()]
    for a, b in zip(chain, chain[1:]):
        if b != a + 1:
            v.set_fat(a, 0)
            return
    raise SystemExit('jump-freed: %s does not jump' % path)


def rootcl_file(v, name):
    # The root cluster of sector 0 (its backup left as it is) set to the
    # first cluster of the root's file NAME.
    for e, start, _ in root_files(v):
        if short_name(e) == name.upper():
            v.write(44, struct.pack('<I', start))
            return
    raise SystemExit('rootcl-file: no file %s at the root' % name)


def root_end(v):
    # The FAT32 root folder's first FAT entry an end mark.
    v.set_fat(v.rootcl, v.eoc())


def root_files(v):
    """(name, first cluster, size) of the root's live files with data."""
    off, n = v.dir_bytes(0)
    d = v.read(off, n)
    out = []
    for i in range(0, n, 32):
        e = d[i:i + 32]
        if e[0] == 0:
            break
        if e[0] == 0xE5 or e[11] == 0x0F or e[11] & 0x18:
            continue
        size = struct.unpack_from('<I', e, 28)[0]
        if size:
            out.append((e[:11], v.start_of(off + i), size))
    return out


def whole_chains(path):
    """The root's files whose chain, in one of the FAT copies, holds the
    clusters the file's size needs and ends."""
    v = Volume(path)
    end = 0xFF8 if v.fat12 else 0xFFF8 if not v.fat32 else 0x0FFFFFF8
    for name, start, size in root_files(v):
        need = -(-size // (v.spc * 512))
        for k in range(v.nfats):
            c, n = start, 0
            while 2 <= c < v.clusters + 2 and n < need:
                c, n = v.get_fat(c, k), n + 1
            if n == need and c >= end:
                print(name.decode('ascii', 'replace'))
                break


CASES = {
    'fat-zero': fat_zero,
    'chains-freed': chains_freed,
    'fat-freed': fat_freed,
    'interrupted': interrupted,
    'chain-short': chain_short,
    'chain-long': chain_long,
    'cross-link': cross_link,
    'three-chains': three_chains,
    'fat-random': fat_random,
    'lost-parent': lost_parent,
    'no-fat': no_fat,
    'wipe-tree': wipe_tree,
    'folder-cycle': folder_cycle,
    'endless-long-name': endless_long_name,
    'huge-fat': huge_fat,
    'chain-past-end': chain_past_end,
    'root-loop': root_loop,
    'zero-size-carves': zero_size_carves,
    'dot-everywhere': dot_everywhere,
    'folders-freed': folders_freed,
    'tail-moved': tail_moved,
    'folder-gone': folder_gone,
    'root-end': root_end,
    'jump-freed': jump_freed,
    'rootcl-file': rootcl_file,
}

if __name__ == '__main__':
    if sys.argv[1] == 'whole':
        whole_chains(sys.argv[2])
        sys.exit(0)
    case, src, dst = sys.argv[1:4]
    if src != dst:
        shutil.copyfile(src, dst)
    for c in case.split('+'):
        name, *args = c.split(':')
        v = Volume(dst)
        (no_boot if name == 'no-boot' else CASES[name])(v, *args)
        v.f.close()
