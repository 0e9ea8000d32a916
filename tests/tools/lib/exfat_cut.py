"""Damage of an exFAT folder's chain, for exfat_cut_sets.sh.

  exfat_cut.py cut IMAGE FOLDER   frees the FAT entry of the folder's first
      cluster (its chain loses its link to its second cluster) and prints the
      two clusters and the name of the file whose entry set runs from the
      end of the first into the second ("-" when no set does)
  exfat_cut.py zero IMAGE CLUSTER  writes zeros over a cluster

FOLDER is a "/"-separated path from the root; the image is written in place.
"""
import struct
import sys


class Volume:
    def __init__(self, path):
        self.f = open(path, 'r+b')
        boot = self.f.read(512)
        self.cluster_bytes = 1 << (boot[108] + boot[109])
        self.fat = struct.unpack_from('<I', boot, 80)[0] << boot[108]
        self.heap = struct.unpack_from('<I', boot, 88)[0] << boot[108]
        self.root = struct.unpack_from('<I', boot, 96)[0]

    def at(self, cluster):
        return self.heap + (cluster - 2) * self.cluster_bytes

    def next(self, cluster):
        self.f.seek(self.fat + 4 * cluster)
        return struct.unpack('<I', self.f.read(4))[0]

    def chain(self, first, contiguous=False, size=0):
        if contiguous:
            return list(range(first, first + max(1, -(-size // self.cluster_bytes))))
        out = [first]
        while True:
            n = self.next(out[-1])
            if n < 2 or n >= 0xFFFFFFF7 or n in out:
                return out
            out.append(n)

    def read(self, clusters):
        data = b''
        for c in clusters:
            self.f.seek(self.at(c))
            data += self.f.read(self.cluster_bytes)
        return data

    def sets(self, data):
        """(offset, entries, name, flags, first cluster, size) of each set in use."""
        out = []
        i = 0
        while i + 32 <= len(data):
            if data[i] != 0x85:
                i += 32
                continue
            n = data[i + 1] + 1
            s = data[i + 32:i + 64]
            name = b''.join(data[i + 64 + 32 * k + 2:i + 64 + 32 * k + 32] for k in range(n - 2))
            name = name[:2 * s[3]].decode('utf-16le')
            out.append((i, n, name, s[1], struct.unpack_from('<I', s, 20)[0], struct.unpack_from('<Q', s, 24)[0]))
            i += 32 * n
        return out

    def folder(self, path):
        clusters = self.chain(self.root)
        for part in path.split('/'):
            for (_, _, name, flags, first, size) in self.sets(self.read(clusters)):
                if name == part:
                    clusters = self.chain(first, flags & 2 != 0, size)
                    break
            else:
                sys.exit('no folder ' + part)
        return clusters


def main():
    v = Volume(sys.argv[2])
    if sys.argv[1] == 'cut':
        clusters = v.folder(sys.argv[3])
        if len(clusters) < 2:
            sys.exit('the folder has no chain of two clusters')
        cb = v.cluster_bytes
        cut = '-'
        for (off, n, name, _, _, _) in v.sets(v.read(clusters)):
            if off < cb < off + 32 * n:
                cut = name
        v.f.seek(v.fat + 4 * clusters[0])
        v.f.write(bytes(4))
        print(clusters[0], clusters[1], cut)
    elif sys.argv[1] == 'zero':
        v.f.seek(v.at(int(sys.argv[3])))
        v.f.write(bytes(v.cluster_bytes))
    else:
        sys.exit(__doc__)


main()
