#!/usr/bin/env python3
"""Compares a bkprobe scan listing of an NTFS volume with the Sleuth Kit.

  ntfs_compare.py live IMAGE LISTING [OFFSET]
      The live files and folders equal `fls -r -p -u`: same kinds and paths.
      System files ($...), alternate streams and names whose record is not
      in use (names that fls takes from index blocks the index's bitmap marks
      free, or names of records reused since) are left out on both sides.
  ntfs_compare.py deleted IMAGE LISTING [OFFSET]
      Every deleted file and folder that `fls -r -p -d` lists is in the
      listing with the deleted flag and the same record number: under the
      same path, or, for what fls puts in $OrphanFiles, under
      "Lost Folder(s)/Folder <parent>/". Unnamed orphan records are skipped.
  ntfs_compare.py extract IMAGE LISTING EXTRACTED [OFFSET]
      Every file of the listing that bkprobe wrote to EXTRACTED/<id> equals
      what `tsk_recover -e` writes for the same record (found through the
      path fls gives that record; paths fls gives to more than one record
      are left out). System files are left out: for those tsk_recover
      picks a named stream.
  ntfs_compare.py once IMAGE LISTING [OFFSET]
      Every path `fls -r -p -u` lists, system files included (a named stream
      counts as its file; $OrphanFiles left out), is in the listing exactly
      once: one entry per record.
Prints the differences; exit status 1 when there are any.
"""
import os
import tempfile
import re
import subprocess
import sys

LINE = re.compile(r'^(\S)/(\S) (\*? ?)(\d+)(-\d+-\d+)?:\t(.*)$')


def fls(image, offset, flag):
    args = ['fls', '-r', '-p', flag] + (['-o', offset] if offset else []) + [image]
    out = subprocess.run(args, check=True, capture_output=True).stdout.decode('utf-8', 'surrogateescape')
    for line in out.splitlines():
        m = LINE.match(line)
        if m:
            yield m.group(1), m.group(2), int(m.group(4)), bool(m.group(5)), m.group(6)


def allocated(image, offset):
    args = ['ils', '-a'] + (['-o', offset] if offset else []) + [image]
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    return {int(l.split('|')[0]) for l in out.splitlines() if l[:1].isdigit()}


def listing(path):
    items = []
    with open(path, encoding='utf-8', errors='surrogateescape') as f:
        for line in f:
            kind, deleted, size, ident, p = line.rstrip('\n').split('\t', 4)
            items.append((kind, deleted == '1', int(size), int(ident), p))
    return items


def system(path):
    return any(part.startswith('$') for part in path.split('/'))


def compare_extracted(image, offset, items, extracted):
    problems = []
    paths = {}
    for flag in ('-u', '-d'):
        for ntype, mtype, inode, full, path in fls(image, offset, flag):
            paths.setdefault(path, set()).add(inode)
    by_inode = {}
    for path, inodes in paths.items():
        if len(inodes) == 1 and ':' not in path:
            by_inode.setdefault(next(iter(inodes)), path)
    with tempfile.TemporaryDirectory() as tmp:
        args = ['tsk_recover', '-e'] + (['-o', offset] if offset else []) + [image, tmp]
        subprocess.run(args, check=True, capture_output=True)
        compared = 0
        files = [(i, p) for k, d, s, i, p in items if k == 'f' and not system(p)]
        for ident, path in files:
            ours = os.path.join(extracted, str(ident))
            theirs = os.path.join(tmp, by_inode.get(ident, '\0'))
            if not os.path.isfile(theirs):
                continue
            compared += 1
            if not os.path.isfile(ours):
                problems.append('not extracted: %d %s' % (ident, path))
            elif not same_bytes(ours, theirs):
                problems.append('differs from tsk_recover: %d %s' % (ident, path))
        if compared < len(files) * 9 // 10:
            problems.append('only %d of %d files could be compared' % (compared, len(files)))
    return problems


def same_bytes(a, b):
    if os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, 'rb') as fa, open(b, 'rb') as fb:
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True


def main():
    mode, image, listing_path = sys.argv[1:4]
    rest = sys.argv[4:]
    extracted = rest.pop(0) if mode == 'extract' else None
    offset = rest[0] if rest else None
    items = listing(listing_path)
    problems = []
    if mode == 'extract':
        problems = compare_extracted(image, offset, items, extracted)
    elif mode == 'live':
        in_use = allocated(image, offset)
        want = set()
        for ntype, mtype, inode, full, path in fls(image, offset, '-u'):
            if system(path) or ':' in path or not full or inode not in in_use:
                continue
            want.add(('d' if ntype == 'd' else 'f', path))
        have = {(k, p) for k, d, s, i, p in items
                if not d and not system(p) and not p.startswith('Lost Folder(s)')}
        problems += ['missing: %s %s' % x for x in sorted(want - have)]
        problems += ['extra: %s %s' % x for x in sorted(have - want)]
    elif mode == 'once':
        want = {path.split(':')[0] for ntype, mtype, inode, full, path in fls(image, offset, '-u')
                if not path.startswith('$OrphanFiles')}
        count = {}
        for k, d, s, i, p in items:
            count[p] = count.get(p, 0) + 1
        problems += ['listed %d times: %s' % (count.get(p, 0), p) for p in sorted(want) if count.get(p, 0) != 1]
        if not want:
            problems.append('fls lists nothing')
    else:
        by_id = {}
        for k, d, s, i, p in items:
            by_id.setdefault(i, []).append((k, d, p))
        count = 0
        for ntype, mtype, inode, full, path in fls(image, offset, '-d'):
            if system(path) and not path.startswith('$OrphanFiles/'):
                continue
            if re.match(r'^\$OrphanFiles/OrphanFile-\d+$', path) or ':' in path:
                continue
            count += 1
            found = by_id.get(inode, [])
            if path.startswith('$OrphanFiles/'):
                name = path.split('/', 1)[1]
                ok = any(d and re.match(r'^Lost Folder\(s\)/Folder \d+/' + re.escape(name) + '$', p)
                         for k, d, p in found)
            else:
                ok = any(d and p == path for k, d, p in found)
            if not ok:
                problems.append('deleted not found: %d %s (have %s)' % (inode, path, found))
        if count == 0:
            problems.append('fls lists no deleted entries')
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
