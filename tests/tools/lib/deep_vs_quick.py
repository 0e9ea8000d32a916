#!/usr/bin/env python3
"""Compares the deep scan of an intact volume with its quick scan and with
an independent reader.

  deep_vs_quick.py KIND IMAGE QUICK DEEP DEEP_EXTRACTED

KIND is fat (the reference is `mcopy -s` of the image), or ntfs or exfat
(the reference is `icat` of the entry `fls -r -p -u` gives for the path).
QUICK and DEEP are bkprobe scan listings; DEEP_EXTRACTED is the --extract
folder of the deep scan. Every entry the quick scan lists as live must be
listed by the deep scan at the same path, of the same kind and not deleted,
and every such file's bytes read back through the deep scan must equal the
reference. NTFS metadata files ($MFT, ...) are left out.

Prints one summary line: live entries, found live at the same path, files
compared, files equal; the problems follow. Exit status 1 when there are any.
"""
import os
import re
import subprocess
import sys
import tempfile


def listing(path):
    items = []
    with open(path, encoding='utf-8', errors='surrogateescape') as f:
        for line in f:
            kind, deleted, size, ident, p = line.rstrip('\n').split('\t', 4)
            items.append((kind, deleted == '1', int(size), int(ident), p))
    return items


FLS = re.compile(r'^(\S)/(\S) (\*? ?)(\d+)(?:-\d+-\d+)?:\t(.*)$')


def tsk_reader(image):
    out = subprocess.run(['fls', '-r', '-p', '-u', image], check=True,
                         capture_output=True).stdout.decode('utf-8', 'surrogateescape')
    inodes = {}
    for line in out.splitlines():
        m = FLS.match(line)
        if m and m.group(1) == 'r':
            inodes.setdefault(m.group(5), m.group(4))

    def read(path):
        inode = inodes.get(path)
        if inode is None:
            return None
        return subprocess.run(['icat', image, inode], check=True, capture_output=True).stdout
    return read


def fat_reader(image, scratch):
    env = dict(os.environ, MTOOLS_SKIP_CHECK='1')
    subprocess.run(['mcopy', '-s', '-n', '-i', image, '::/*', scratch], env=env, check=False,
                   capture_output=True)

    def read(path):
        full = os.path.join(scratch, path)
        if not os.path.isfile(full):
            return None
        with open(full, 'rb') as f:
            return f.read()
    return read


def main():
    kind, image, quick_path, deep_path, extracted = sys.argv[1:6]
    quick = listing(quick_path)
    deep = {}
    for k, d, s, i, p in listing(deep_path):
        deep.setdefault((k, p), []).append((d, s, i))
    problems = []
    with tempfile.TemporaryDirectory() as scratch:
        read = fat_reader(image, scratch) if kind == 'fat' else tsk_reader(image)
        live = found = compared = equal = 0
        for k, d, s, i, p in quick:
            if d or (kind == 'ntfs' and p.startswith('$')):
                continue
            live += 1
            hits = [h for h in deep.get((k, p), []) if not h[0]]
            if not hits:
                state = 'deleted' if deep.get((k, p)) else 'missing'
                problems.append('%s %s: %s in the deep scan' % (k, p, state))
                continue
            found += 1
            if k != 'f':
                continue
            want = read(p)
            if want is None:
                problems.append('f %s: the reference reader has no such file' % p)
                continue
            compared += 1
            got_path = os.path.join(extracted, str(hits[0][2]))
            got = open(got_path, 'rb').read() if os.path.exists(got_path) else None
            if got == want:
                equal += 1
            else:
                problems.append('f %s: deep-scan bytes differ from the reference' % p)
    print('%s\tlive %d\tsame path %d\tcompared %d\tequal %d' % (os.path.basename(image), live, found, compared, equal))
    for p in problems[:20]:
        print('  ' + p)
    if len(problems) > 20:
        print('  ... %d more' % (len(problems) - 20))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
