#!/usr/bin/env python3
"""fat_guesses.py: the volumes of the table of guessed FAT chains
(fat_guesses.sh), where a chain lost or crossed its links and the rest of a
file is taken to lie somewhere: their trees, how mtools writes them, and
their damage.

  files TREE                 "path:size" of the tree's files, in the order
                             written (one a line); TREE is NAME-BYTES, the
                             sizes counted in clusters of BYTES.
  kept TREE                  the paths of those still on the volume when it
                             is written (live, or deleted with their clusters
                             not written over): the truth a row is counted
                             against.
  fill IMAGE TREE SRC        writes the tree into the empty volume IMAGE
                             (mkfs.fat made it) from the folder SRC with
                             mtools, its deletions among the writes.
  damage CASE IMAGE          damages IMAGE in place (the cases below), in
                             both FAT copies.

The trees:
  lost       P, D, Q, B written, P and Q deleted, A (5 clusters) written
             into their gaps and on after B, E.TXT written, D deleted.
  interleave a.bin, b.bin, c.bin, d.bin written, b deleted, frag.bin
             written (b's gap, then after d), e.bin written (before
             clusters never written), c deleted.
  twelve     twelve files of 6-12 clusters, the 4th and 8th deleted, two
             larger written into their gaps (on after the last file).
  short      the same with files of 2-6 clusters.
  orphan     A.BIN (5 clusters less 100 bytes), then O.BIN (3 clusters);
             -before: O first; orphan2: A, B (4 clusters less 50), O (3),
             P (2). The damage wipes the entries of O (and P): crashed
             writes, chains no entry leads to.
  pair       a.bin (10 clusters), b.bin (8), c.bin (5 less 7).
  zero       K1.BIN (3 clusters less 100), K2 (1), A (5), B (5), C (3),
             each less 100, written one after the other.
  stick      a folder FILL of 120 8-cluster files, every other one
             deleted, 16 files written into the holes (12 of them too large
             for one), then FILL deleted with all it holds (every file is
             counted: those deleted first were partly written over).

The cases (NAME a file of the tree, e.g. A.BIN):
  link-lost:NAME:K       the entry of NAME's K-th cluster (from 1) freed: its
                         chain ends there, the rest is a chain no entry
                         leads to.
  chain-zeroed:NAME...   the chains of the files named freed whole.
  frag-zeroed:all|half   the chains of the fragmented files (every one, or
                         every second) freed whole.
  three:C:A:B:POS:JUMP   C's cluster at POS (first, middle, last) moved to
                         a free cluster X after every file when JUMP is 1
                         (its chain jumps to X and back; its entry names X
                         when POS is first), left in place (X) when 0; the
                         chains of A and B lead from their middle cluster
                         to X, their own clusters after it freed.
  three-inorder:C:A:B    as three:C:A:B:middle:1, X the cluster after A's
                         middle one: A runs into X in order.
  into-first:A:Y         A's chain leads from its middle cluster into Y's
                         first cluster, A's own clusters after it freed.
  orphan:W[,W]:N/K[,N/K] the entries of the files W wiped (the folder's
                         later entries moved up: their chains stay, no entry
                         leads to them), the entries of N's clusters from
                         its K-th on freed.
  zero:A:B:C             A's last cluster X, A's link into it lost; B's
                         second entry and C's first lead to X, their own
                         tails freed: at twice the cluster size B's and C's
                         chains would fit their sizes.
  cross:A:K:B:J:L        A's K-th entry leads to B's J-th cluster; B's
                         chain ends at its L-th cluster (an end mark), its
                         clusters after it freed: two chains into one
                         cluster, the crossing one's size fits.
"""
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fat_corrupt import Volume  # noqa: E402


def twelve(unit_lo, unit_hi, spc_bytes):
    sizes = [unit_lo + (i * 5) % (unit_hi - unit_lo + 1) for i in range(12)]
    out = ['F%02d.BIN:%d' % (i + 1, s * spc_bytes - 100 - i) for i, s in enumerate(sizes)]
    big = [sizes[3] + 2, sizes[7] + sizes[3]]
    out += ['G%02d.BIN:%d' % (i + 1, s * spc_bytes - 50 - i) for i, s in enumerate(big)]
    return out


def tree(spec):
    """TREE is "NAME-BYTES", BYTES the cluster size the sizes are counted
    in: (files as "path:size", the steps: (kind, [paths]))."""
    name, c = spec.rsplit('-', 1)
    c = int(c)
    if name == 'lost':
        files = ['P.BIN:%d' % (2 * c), 'D.BIN:%d' % (3 * c - 7), 'Q.BIN:%d' % (2 * c), 'B.BIN:%d' % (2 * c - 9),
                 'A.BIN:%d' % (5 * c - 11), 'E.TXT:300']
        steps = [('w', ['P.BIN', 'D.BIN', 'Q.BIN', 'B.BIN']), ('d', ['P.BIN', 'Q.BIN']), ('w', ['A.BIN']),
                 ('w', ['E.TXT']), ('d', ['D.BIN'])]
    elif name == 'interleave':
        files = ['a.bin:%d' % (4 * c), 'b.bin:%d' % (4 * c), 'c.bin:%d' % (8 * c - 3), 'd.bin:%d' % (2 * c - 5),
                 'frag.bin:%d' % (12 * c - 13), 'e.bin:%d' % (3 * c - 1)]
        steps = [('w', ['a.bin', 'b.bin', 'c.bin', 'd.bin']), ('d', ['b.bin']), ('w', ['frag.bin']),
                 ('w', ['e.bin']), ('d', ['c.bin'])]
    elif name in ('twelve', 'short'):
        files = twelve(6, 12, c) if name == 'twelve' else twelve(2, 6, c)
        names = [f.split(':')[0] for f in files]
        steps = [('w', names[:12]), ('d', [names[3], names[7]]), ('w', [names[12]]), ('w', [names[13]])]
    elif name in ('orphan', 'orphan-before', 'orphan2'):
        a, o = 'A.BIN:%d' % (5 * c - 100), 'O.BIN:%d' % (3 * c)
        if name == 'orphan2':
            files = [a, 'B.BIN:%d' % (4 * c - 50), o, 'P.BIN:%d' % (2 * c)]
        else:
            files = [a, o] if name == 'orphan' else [o, a]
        steps = [('w', [f.split(':')[0]]) for f in files]
    elif name == 'pair':
        files = ['a.bin:%d' % (10 * c), 'b.bin:%d' % (8 * c), 'c.bin:%d' % (5 * c - 7)]
        steps = [('w', [f.split(':')[0]]) for f in files]
    elif name == 'zero':
        files = ['K1.BIN:%d' % (3 * c - 100), 'K2.BIN:%d' % (c - 100), 'A.BIN:%d' % (5 * c - 100),
                 'B.BIN:%d' % (5 * c - 100), 'C.BIN:%d' % (3 * c - 100)]
        steps = [('w', [f.split(':')[0]]) for f in files]
    elif name == 'stick':
        fill = ['FILL/F%03d.BIN:%d' % (i + 1, 8 * c) for i in range(120)]
        new = []
        for i in range(16):
            clusters = 8 if i % 4 == 0 else 9 + (i * 7) % 30
            new.append('N%02d.BIN:%d' % (i + 1, clusters * c - 3 * i - 1))
        files = fill + new
        steps = [('mkdir', ['FILL']), ('w', [f.split(':')[0] for f in fill]),
                 ('d', ['FILL/F%03d.BIN' % (i + 1) for i in range(1, 120, 2)])]
        steps += [('w', [n.split(':')[0]]) for n in new]
        steps += [('deltree', ['FILL'])]
    else:
        raise SystemExit('no tree ' + spec)
    return files, steps


def fill(image, name, src):
    env = dict(os.environ, MTOOLS_SKIP_CHECK='1')
    _, steps = tree(name)

    def run(*args):
        subprocess.run(args, check=True, env=env, stdout=subprocess.DEVNULL)

    for kind, paths in steps:
        if kind == 'mkdir':
            for p in paths:
                run('mmd', '-i', image, '::' + p)
        elif kind == 'w':
            # One call a folder; the files land in the order given.
            by_dir = {}
            for p in paths:
                by_dir.setdefault(os.path.dirname(p), []).append(os.path.join(src, p))
            for d, full in by_dir.items():
                run('mcopy', '-i', image, *full, '::/' + d)
        elif kind == 'd' and paths:
            run('mdel', '-i', image, *['::' + p for p in paths])
        elif kind == 'deltree':
            for p in paths:
                run('mdeltree', '-i', image, '::' + p)
        if kind in ('d', 'deltree'):
            # FAT32 keeps where to look for a free cluster next: forgotten,
            # mtools takes the first free one, a gap.
            with open(image, 'r+b') as f:
                b = f.read(512)
                if struct.unpack_from('<H', b, 22)[0] == 0:
                    info = struct.unpack_from('<H', b, 48)[0]
                    f.seek(info * 512 + 492)
                    f.write(b'\xff\xff\xff\xff')


def kept(spec):
    files, _ = tree(spec)
    paths = [f.split(':')[0] for f in files]
    name = spec.rsplit('-', 1)[0]
    # Deleted files whose clusters later files took.
    gone = {'lost': {'P.BIN', 'Q.BIN'}, 'interleave': {'b.bin'}}.get(name, set())
    if name in ('twelve', 'short'):
        gone = {paths[3], paths[7]}
    if name.startswith('orphan'):
        # Their entries are wiped by every row's damage.
        gone = {'O.BIN', 'P.BIN'}
    return [p for p in paths if p not in gone]


def live_files(v):
    """name (as "A.BIN") -> (entry offset, chain, size) of the root's live files."""
    out = {}
    for off, chain, size in v.files():
        e = v.read(off, 11)
        stem, ext = e[:8].decode().rstrip(), e[8:].decode().rstrip()
        out[stem + ('.' + ext if ext else '')] = (off, chain, size)
    return out


def first_free_after(v, c):
    c += 1
    while c < v.clusters + 2 and v.get_fat(c) != 0:
        c += 1
    return c


def damage(case, image):
    name, *args = case.split(':')
    v = Volume(image)
    files = live_files(v)
    key = {k.upper(): k for k in files}

    def f(n):
        return files[key[n.upper()]]

    if name == 'link-lost':
        _, chain, _ = f(args[0])
        v.set_fat(chain[int(args[1]) - 1], 0)
    elif name == 'chain-zeroed':
        for n in args:
            for c in f(n)[1]:
                v.set_fat(c, 0)
    elif name == 'frag-zeroed':
        frag = [x for x in sorted(files.values(), key=lambda x: x[1][0])
                if any(b != a + 1 for a, b in zip(x[1], x[1][1:]))]
        for k, (_, chain, _) in enumerate(frag):
            if args[0] == 'all' or k % 2 == 0:
                for c in chain:
                    v.set_fat(c, 0)
    elif name in ('three', 'three-inorder'):
        cn, an, bn = args[:3]
        pos, jump = (args[3], args[4] == '1') if name == 'three' else ('middle', True)
        coff, cch, _ = f(cn)
        k = {'first': 0, 'middle': len(cch) // 2, 'last': len(cch) - 1}[pos]
        achain = f(an)[1]
        m = len(achain) // 2 - 1
        if name == 'three-inorder':
            # A's clusters after its middle one freed first: X is the next.
            for c in achain[m + 1:]:
                v.set_fat(c, 0)
            x = achain[m] + 1
        else:
            x = first_free_after(v, max(max(ch) for _, ch, _ in files.values()) + 2)
        if jump:
            cb = v.spc * 512
            v.write(v.cluster_off(x), v.read(v.cluster_off(cch[k]), cb))
            v.set_fat(x, v.get_fat(cch[k]))
            v.set_fat(cch[k], 0)
            if k > 0:
                v.set_fat(cch[k - 1], x)
            else:
                v.set_start(coff, x)
        else:
            x = cch[k]
        for n in (an, bn):
            ch = f(n)[1]
            mm = len(ch) // 2 - 1
            for c in ch[mm + 1:]:
                if c != x:
                    v.set_fat(c, 0)
            v.set_fat(ch[mm], x)
    elif name == 'zero':
        # X = A's last cluster, A's link into it lost; B's second and C's
        # first entries lead to X, their own tails freed.
        ach, bch, cch = f(args[0])[1], f(args[1])[1], f(args[2])[1]
        x = ach[-1]
        v.set_fat(ach[-2], 0)
        v.set_fat(bch[1], x)
        for c in bch[2:]:
            v.set_fat(c, 0)
        v.set_fat(cch[0], x)
        for c in cch[1:]:
            v.set_fat(c, 0)
    elif name == 'into-first':
        ach, ych = f(args[0])[1], f(args[1])[1]
        m = len(ach) // 2 - 1
        for c in ach[m + 1:]:
            v.set_fat(c, 0)
        v.set_fat(ach[m], ych[0])
    elif name == 'orphan':
        for w in args[0].split(','):
            off = f(w)[0]
            # The folder's later entries move up into the wiped one's place.
            folder = v.rootsec * 512 if not v.fat32 else v.cluster_off(v.rootcl)
            span = v.rootents * 32 if not v.fat32 else v.spc * 512
            rest = v.read(off + 32, folder + span - off - 32)
            v.write(off, rest + bytes(32))
            files = live_files(v)
            key = {k.upper(): k for k in files}
        for spec in args[1].split(','):
            n, k = spec.split('/')
            for c in f(n)[1][int(k) - 1:]:
                v.set_fat(c, 0)
    elif name == 'cross':
        ach, bch = f(args[0])[1], f(args[2])[1]
        k, j, last = int(args[1]), int(args[3]), int(args[4])
        v.set_fat(ach[k - 1], bch[j - 1])
        v.set_fat(bch[last - 1], v.eoc())
        for c in bch[last:]:
            v.set_fat(c, 0)
    else:
        raise SystemExit('no case ' + case)
    v.f.close()


if __name__ == '__main__':
    cmd = sys.argv[1]
    if cmd == 'files':
        print('\n'.join(tree(sys.argv[2])[0]))
    elif cmd == 'kept':
        print('\n'.join(kept(sys.argv[2])))
    elif cmd == 'fill':
        fill(sys.argv[2], sys.argv[3], sys.argv[4])
    elif cmd == 'damage':
        damage(sys.argv[2], sys.argv[3])
    else:
        raise SystemExit(__doc__)
