#!/usr/bin/env python3
"""Compares a bkprobe scan listing of an exFAT volume with the Sleuth Kit
and with the volume's manifest (written when the image was made).

  exfat_compare.py live IMAGE LISTING
      The live files and folders of the listing equal `fls -r -p -u -l`:
      same kinds, paths and sizes. The volume's metadata files ($ALLOC_BITMAP,
      $UPCASE_TABLE, the label entry, $MBR, $FAT1, $OrphanFiles) are left
      out; so are empty files below the root, which the quick scan does not
      list (it lists empty files of the root only).
  exfat_compare.py deleted IMAGE LISTING
      Every deleted file and folder that `fls -r -p -d` lists is in the
      listing, deleted, under the same path.
  exfat_compare.py extract IMAGE LISTING EXTRACTED MANIFEST
      Every live file bkprobe wrote to EXTRACTED/<id> equals `icat` of the
      entry fls gives for its path (of the 60 tiny files of "Many Long Names"
      one in ten); every deleted file the manifest calls contiguous equals
      the manifest's checksum.
  exfat_compare.py tree IMAGE LISTING EXTRACTED MANIFEST
      Every live folder of `fls -r -p -u` is in the listing, live, as a
      folder at the same path, and every live file of the manifest is in it
      at its path, extracted with the manifest's checksum (a deep scan:
      whatever else it lists aside).
Prints the differences; exit status 1 when there are any.
"""
import hashlib
import os
import re
import subprocess
import sys

LINE = re.compile(r'^(\S)/(\S) (\*? ?)(\d+):\t(.*?)\t')
SYSTEM = ('$ALLOC_BITMAP', '$UPCASE_TABLE', '$MBR', '$FAT1', '$FAT2', '$OrphanFiles')


def fls(image, flag):
    out = subprocess.run(['fls', '-r', '-p', '-l', flag, image], check=True,
                         capture_output=True).stdout.decode('utf-8', 'surrogateescape')
    for line in out.splitlines():
        m = LINE.match(line)
        if not m:
            continue
        path = m.group(5)
        if path.split('/')[0] in SYSTEM or '(Volume Label Entry)' in path:
            continue
        size = int(line.split('\t')[6]) if len(line.split('\t')) > 6 else 0
        yield m.group(1), int(m.group(4)), path, size


def listing(path):
    items = []
    with open(path, encoding='utf-8', errors='surrogateescape') as f:
        for line in f:
            kind, deleted, size, ident, p = line.rstrip('\n').split('\t', 4)
            items.append((kind, deleted == '1', int(size), int(ident), p))
    return items


def main():
    mode, image, listing_path = sys.argv[1:4]
    items = listing(listing_path)
    problems = []
    if mode == 'live':
        want = {}
        for kind, inode, path, size in fls(image, '-u'):
            if kind == 'r' and size == 0 and '/' in path:
                continue
            want[path] = ('d' if kind == 'd' else 'f', size)
        have = {p: (k, s) for k, d, s, i, p in items if not d}
        for p, (k, s) in sorted(want.items()):
            if p not in have:
                problems.append('missing %s %s' % (k, p))
            elif have[p][0] != k or (k == 'f' and have[p][1] != s):
                problems.append('differs %s: fls %s %d, listing %s %d' % (p, k, s, have[p][0], have[p][1]))
        for p in sorted(set(have) - set(want)):
            problems.append('extra %s' % p)
        print('compared %d live entries' % len(want))
    elif mode == 'deleted':
        have = {p for k, d, s, i, p in items if d}
        n = 0
        for kind, inode, path, size in fls(image, '-d'):
            n += 1
            if path not in have:
                problems.append('deleted entry missing: %s' % path)
        if n == 0:
            problems.append('fls lists no deleted entry')
        print('compared %d deleted entries' % n)
    elif mode == 'extract':
        extracted, manifest = sys.argv[4:6]
        inodes = {path: inode for kind, inode, path, size in fls(image, '-u') if kind == 'r'}
        deleted_sums = {}
        with open(manifest, encoding='utf-8') as f:
            for line in f:
                state, layout, size, digest, path = line.rstrip('\n').split('\t', 4)
                if state == 'deleted' and layout == 'contig':
                    deleted_sums[path] = digest
        live = checked_deleted = 0
        for kind, deleted, size, ident, path in items:
            if kind != 'f':
                continue
            ours = os.path.join(extracted, str(ident))
            if not deleted and path in inodes:
                # The 60 small files of "Many Long Names" are sampled (one in
                # ten): one icat each is slow on a busy machine.
                if path.startswith('Many Long Names/') and ident % 10:
                    continue
                live += 1
                theirs = subprocess.run(['icat', image, str(inodes[path])], check=True, capture_output=True).stdout
                if not os.path.isfile(ours):
                    problems.append('not extracted: %s' % path)
                elif open(ours, 'rb').read() != theirs:
                    problems.append('bytes differ from icat: %s' % path)
            elif deleted and path in deleted_sums:
                checked_deleted += 1
                if not os.path.isfile(ours) or hashlib.sha256(open(ours, 'rb').read()).hexdigest() != deleted_sums[path]:
                    problems.append('deleted contiguous file differs: %s' % path)
        if live == 0 or checked_deleted == 0:
            problems.append('nothing compared (live %d, deleted %d)' % (live, checked_deleted))
        print('compared %d live files with icat, %d deleted contiguous files with the manifest' % (live, checked_deleted))
    elif mode == 'tree':
        extracted, manifest = sys.argv[4:6]
        live = {p: (k, i) for k, d, s, i, p in items if not d}
        folders = [path for kind, inode, path, size in fls(image, '-u') if kind == 'd']
        for path in folders:
            if live.get(path, ('', 0))[0] != 'd':
                problems.append('folder not at its path: %s' % path)
        files = 0
        with open(manifest, encoding='utf-8') as f:
            for line in f:
                state, layout, size, digest, path = line.rstrip('\n').split('\t', 4)
                if state != 'live':
                    continue
                files += 1
                kind, ident = live.get(path, ('', 0))
                ours = os.path.join(extracted, str(ident))
                if kind != 'f':
                    problems.append('file not at its path: %s' % path)
                elif not os.path.isfile(ours) or hashlib.sha256(open(ours, 'rb').read()).hexdigest() != digest:
                    problems.append('bytes differ from the manifest: %s' % path)
        if not folders or not files:
            problems.append('nothing compared (folders %d, files %d)' % (len(folders), files))
        print('compared %d folders with fls, %d live files with the manifest' % (len(folders), files))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
