#!/usr/bin/env python3
"""fat_wrap.py IMAGE PATH: moves the clusters of the file at PATH ("Pics/
WRAP.JPG", 8.3 names) of the healthy FAT volume IMAGE so that its chain
runs high and then back to low clusters, as a card written for long has
them: its first part ends at the last cluster whose FAT entry lies in the
FAT sector after the one of the volume's highest cluster in use (the FAT
sectors after it free, all zeros; on FAT12 at the first cluster past those
in use whose entry runs into the next FAT sector), its last part takes the
lowest free clusters. Every FAT copy is written, the file's bytes
moved, its folder entry's first cluster set; the volume stays as a checker
wants it. Exits 1 (the image unchanged) where the volume has no room for
that."""
import sys


def main():
    image, path = sys.argv[1], sys.argv[2]
    with open(image, 'r+b') as f:
        b = f.read(512)
        le = lambda o, w: int.from_bytes(b[o:o + w], 'little')
        bps, spc, res, fats, ents = le(11, 2), b[13], le(14, 2), b[16], le(17, 2)
        total = le(19, 2) or le(32, 4)
        fsz = le(22, 2) or le(36, 4)
        root_sectors = (ents * 32 + bps - 1) // bps
        data = res + fats * fsz + root_sectors
        clusters = (total - data) // spc
        kind = 12 if clusters < 4085 else 16 if clusters < 65525 and le(22, 2) else 32
        f.seek(res * bps)
        fat = bytearray(f.read(fsz * bps))
        csize = spc * bps

        def get(c):
            if kind == 12:
                v = int.from_bytes(fat[c * 3 // 2:c * 3 // 2 + 2], 'little')
                return v >> 4 if c & 1 else v & 0xFFF
            if kind == 16:
                return int.from_bytes(fat[2 * c:2 * c + 2], 'little')
            return int.from_bytes(fat[4 * c:4 * c + 4], 'little') & 0x0FFFFFFF

        def put(c, v):
            if kind == 12:
                o = c * 3 // 2
                old = int.from_bytes(fat[o:o + 2], 'little')
                new = (old & 0x000F) | (v << 4) if c & 1 else (old & 0xF000) | v
                fat[o:o + 2] = new.to_bytes(2, 'little')
            elif kind == 16:
                fat[2 * c:2 * c + 2] = v.to_bytes(2, 'little')
            else:
                fat[4 * c:4 * c + 4] = ((int.from_bytes(fat[4 * c:4 * c + 4], 'little') & 0xF0000000) | v).to_bytes(4, 'little')

        eoc = {12: 0xFF8, 16: 0xFFF8, 32: 0x0FFFFFF8}[kind]
        last_cluster = clusters + 1

        def read_cluster(c):
            f.seek((data + (c - 2) * spc) * bps)
            return f.read(csize)

        def chain(c):
            out = []
            while 2 <= c <= last_cluster and len(out) <= clusters:
                out.append(c)
                c = get(c)
            return out

        # The folder entry of PATH.
        if kind == 32:
            folder = [(c, None) for c in chain(le(44, 4))]
        else:
            folder = [(None, res + fats * fsz)]
        entry_at = None
        parts = path.upper().split('/')
        for depth, name in enumerate(parts):
            stem, _, ext = name.partition('.')
            want = stem.ljust(8).encode() + ext.ljust(3).encode()
            found = None
            places = []
            for c, sector in folder:
                if c is not None:
                    places.append(((data + (c - 2) * spc) * bps, csize))
                else:
                    places.append((sector * bps, root_sectors * bps))
            for at, size in places:
                f.seek(at)
                raw = f.read(size)
                for i in range(0, size, 32):
                    if raw[i:i + 11] == want:
                        found = (at + i, raw[i:i + 32])
                        break
                if found:
                    break
            if not found:
                sys.exit('fat_wrap.py: %s not found' % path)
            e = found[1]
            first = int.from_bytes(e[26:28], 'little') | (int.from_bytes(e[20:22], 'little') << 16 if kind == 32 else 0)
            if depth < len(parts) - 1:
                folder = [(c, None) for c in chain(first)]
            else:
                entry_at, old = found[0], chain(first)
        n = len(old)
        if n < 2:
            sys.exit('fat_wrap.py: %s has fewer than two clusters' % path)
        used = [c for c in range(2, last_cluster + 1) if get(c)]
        top = max(used)
        # The last cluster whose entry begins in the FAT sector after the one
        # holding the entry of the highest cluster in use.
        width = {12: 1.5, 16: 2, 32: 4}[kind]
        next_sector = int(top * width) // bps + 1
        end = int(((next_sector + 1) * bps - 1) / width)
        while int(end * width) // bps > next_sector:
            end -= 1
        end = min(end, last_cluster)
        high = n - n // 2
        if kind == 12:
            # On FAT12 rather the first cluster past the ones in use whose
            # entry runs from one FAT sector into the next: that next sector
            # holds nothing else in use, and all of it is zeros where the
            # entry names a low cluster.
            c = top + high
            while c <= last_cluster and (c * 3 // 2) % bps != bps - 1:
                c += 1
            if c <= last_cluster:
                end = c
        low_count = n - high
        high_part = list(range(end - high + 1, end + 1))
        free_low = [c for c in range(2, top) if not get(c) and c not in old][:low_count]
        if len(free_low) < low_count or high_part[0] <= top:
            sys.exit('fat_wrap.py: no room to move %s' % path)
        new = high_part + free_low
        content = [read_cluster(c) for c in old]
        for c in old:
            put(c, 0)
        for a, nxt in zip(new, new[1:] + [None]):
            put(a, nxt if nxt else eoc | (0xF if kind == 12 else 0x7 if kind == 16 else 0x7))
        for c, blob in zip(new, content):
            f.seek((data + (c - 2) * spc) * bps)
            f.write(blob)
        for k in range(fats):
            f.seek((res + k * fsz) * bps)
            f.write(fat)
        f.seek(entry_at + 26)
        f.write((new[0] & 0xFFFF).to_bytes(2, 'little'))
        if kind == 32:
            f.seek(entry_at + 20)
            f.write((new[0] >> 16).to_bytes(2, 'little'))
    print('%s: clusters %d-%d then %d-%d' % (path, new[0], high_part[-1], free_low[0], free_low[-1]))


if __name__ == '__main__':
    main()
