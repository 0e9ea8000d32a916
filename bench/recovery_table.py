#!/usr/bin/env python3
"""Live and deleted files that `bkprobe save` writes byte-exact at their
paths, per test image, against readers independent of this program: the
before/after table of a change to the scanners or to saving.

usage: recovery_table.py take BKPROBE MEDIA_DIR OUT.json [--jobs N] [--only NAME[,NAME...]]
       recovery_table.py compare BEFORE.json AFTER.json
       recovery_table.py outcomes SNAPSHOT.json

take: for every image of MEDIA_DIR (build/media after a build and a run of
the make_test_media test; images over 1.1 GiB are left out), finds what it
holds with blkid and mmls, lists its files with an independent reader, runs
`bkprobe save IMAGE DEST` (and `--deep` on FAT, exFAT and NTFS volumes;
`--offset` for a partition of a disk image) and counts the files written
with the reader's bytes at the reader's path. The readers:
  FAT, exFAT, NTFS (a volume, or each partition mmls finds): the Sleuth Kit,
    tsk_recover -a (live files) and tsk_recover (deleted ones); deleted
    files under $OrphanFiles have no path and count when a file of their
    name and bytes was written anywhere; a deleted FAT short name's first
    character (lost on the volume) is not compared;
  ISO 9660 (an .iso, a raw .bin or a .cue sheet's data track, put into
    2048-byte sectors first): osirrox, once per name space that isoinfo
    finds (-read_fs ecma119 ISO 9660 names, any for Rock Ridge, norock for
    Joliet);
  UDF: 7z x -tudf, else udfclient mget (in the block size it mounts with;
    udfclient shows a name with characters outside ASCII its own way, and
    the written name is compared in that form);
  HFS+: tsk_recover -a -f hfs at the Apple partition map's HFS partition;
  HFS: hcopy -r of hfsutils;
  a volume made from another by zeroing its first sector: the reader of
    the intact one (TWINS).
On a disc, a file counts when it lies below the root folder of its name
space: the one named "NAME (Joliet)", "NAME (Rock Ridge)", ... when the
save wrote one, else any root folder without such a suffix (saves that
merged the name spaces into one folder). Files written under a "Copy<n>_"
name, and all files written, are counted too.

outcomes: the cells of a snapshot as tests/tools/lib/records.py reads them
("row mode exit right total part wrong elsewhere": right the live,
deleted and orphan files exact, of their total; exit 124 for a save cut off; part,
wrong and elsewhere are not told apart here and are 0).

compare: a Markdown table per image and run: files exact before / after of
the reader's total, live and deleted, the files written and those renamed
"Copy<n>_"; rows where fewer are exact after are marked, and every file lost
is named below the table.
"""
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

# udfclient's form of a name, shared with the shell tests (no bytecode is
# left in the source tree).
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'tools', 'lib'))
from udfclient_names import shown as udfclient_shown  # noqa: E402
from recall_snapshot import sha  # noqa: E402  (this folder)

MAX_IMAGE_BYTES = int(1.1 * (1 << 30))
SAVE_TIMEOUT = 1800
NAME_SPACES = ('ISO 9660', 'Rock Ridge', 'Joliet', 'UDF', 'HFS', 'HFS+', 'HFSX', 'El Torito')
SKIPPED_SUFFIXES = ('.manifest', '.toc', '.group', '.files', '.tail', '.raw')
# Images made from another by zeroing its first sector (the scanners read
# the backup boot sector, the readers cannot): read through the intact one.
TWINS = {'ntfs-noboot.img': 'ntfs-mixed.img', 'exfat-noboot.img': 'exfat-64m.img'}


def run(args, timeout=600, cwd=None, env=None, stdin=None):
    try:
        return subprocess.run(args, capture_output=True, timeout=timeout, cwd=cwd, env=env, input=stdin)
    except (subprocess.TimeoutExpired, OSError):
        return None


def files_below(root):
    """relative path -> absolute path of every regular file below root."""
    out = {}
    for base, _, names in os.walk(root):
        for n in names:
            p = os.path.join(base, n)
            if os.path.isfile(p) and not os.path.islink(p):
                out[os.path.relpath(p, root)] = p
    return out


# ---- What an image holds

def blkid(path, offset=0):
    r = run(['blkid', '-p', '-o', 'export', '-O', str(offset), path])
    vals = {}
    if r:
        for line in r.stdout.decode(errors='replace').splitlines():
            k, _, v = line.partition('=')
            vals[k] = v
    return vals


def partitions(path):
    """Byte offsets of the partitions mmls lists (DOS or GPT)."""
    r = run(['mmls', path])
    if not r or r.returncode != 0:
        return []
    text = r.stdout.decode(errors='replace')
    unit = 512
    m = re.search(r'Units are in (\d+)-byte sectors', text)
    if m:
        unit = int(m.group(1))
    out = []
    for line in text.splitlines():
        m = re.match(r'\s*\d+:\s+(\S+)\s+(\d+)\s+(\d+)\s+(\d+)', line)
        if m and m.group(1) != 'Meta' and not m.group(1).startswith('-'):
            out.append(int(m.group(2)) * unit)
    return out


def raw_to_cooked(raw, cooked):
    """The user data of a raw 2352-byte image (Mode 1 or Mode 2 Form 1) as a
    2048-byte image; False when it is no raw image."""
    sync = b'\x00' + b'\xff' * 10 + b'\x00'
    with open(raw, 'rb') as f, open(cooked, 'wb') as out:
        first = f.read(2352)
        if len(first) < 2352 or first[:12] != sync:
            return False
        f.seek(0)
        while True:
            s = f.read(2352)
            if len(s) < 2352:
                break
            at = 24 if s[15] == 2 else 16
            out.write(s[at:at + 2048])
    return True


def cue_data_file(cue):
    with open(cue, errors='replace') as f:
        for line in f:
            m = re.match(r'\s*FILE\s+"?([^"]+?)"?\s+BINARY', line, re.I)
            if m:
                return os.path.join(os.path.dirname(cue), m.group(1))
    return None


# ---- Readers

def tsk_entries(image, offset, work):
    """Files of a FAT, exFAT or NTFS volume at a byte offset: (path, bytes
    path, state) with state live, deleted or orphan."""
    out = []
    for state, args in (('live', ['-a']), ('deleted', [])):
        d = os.path.join(work, 'tsk-' + state)
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        r = run(['tsk_recover'] + args + ['-o', str(offset // 512), image, d], timeout=1800)
        if not r or r.returncode != 0:
            return None
        for rel, p in files_below(d).items():
            kind = 'orphan' if state == 'deleted' and rel.startswith('$OrphanFiles' + os.sep) else state
            out.append((rel, p, kind, None))
    return out


def iso_entries(iso, work):
    r = run(['isoinfo', '-d', '-i', iso])
    if not r or r.returncode != 0:
        return None
    info = r.stdout.decode(errors='replace')
    spaces = [('ISO 9660', 'ecma119')]
    if 'Rock Ridge signatures' in info:
        spaces.append(('Rock Ridge', 'any'))
    if 'Joliet with UCS level' in info:
        spaces.append(('Joliet', 'norock'))
    out = []
    for ns, fs in spaces:
        d = os.path.join(work, 'iso-' + fs)
        shutil.rmtree(d, ignore_errors=True)
        r = run(['osirrox', '-read_fs', fs, '-indev', iso, '-extract', '/', d])
        if not r or not os.path.isdir(d):
            continue
        for rel, p in files_below(d).items():
            out.append((rel, p, 'live', ns))
    return out


def udf_entries(image, work):
    d = os.path.join(work, 'udf')
    shutil.rmtree(d, ignore_errors=True)
    r = run(['7z', 'x', '-tudf', '-y', '-o' + d, image])
    if r and r.returncode == 0:
        return [(rel, p, 'live', 'UDF') for rel, p in files_below(d).items()], False
    for block in (2048, 512, 1024, 4096):
        r = run(['udfclient', '-b', str(block), image], stdin=b'ls\nquit\n')
        if not r:
            continue
        text = r.stdout.decode(errors='replace').splitlines()
        # The volume folder: the first entry listed at "/", in this block size.
        vol = next((text[i + 1].split()[-1] for i, l in enumerate(text[:-1])
                    if l == 'Directory listing of /' and text[i + 1].startswith('d')), None)
        if not vol:
            continue
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        run(['udfclient', '-b', str(block), image], stdin=f'lcd {d}\ncd /{vol}\nmget .\nquit\n'.encode())
        found = files_below(d)
        if found:
            return [(rel, p, 'live', 'UDF') for rel, p in found.items()], True
    return None, False


def apm_hfs_offset(image):
    r = run(['mmls', '-t', 'mac', image])
    if not r or r.returncode != 0:
        return None
    text = r.stdout.decode(errors='replace')
    unit = 512
    m = re.search(r'Units are in (\d+)-byte sectors', text)
    if m:
        unit = int(m.group(1))
    for line in text.splitlines():
        m = re.match(r'\s*\d+:\s+\d+\s+(\d+)\s+\d+\s+\d+\s+(.*)$', line)
        if m and 'Apple_HFS' in m.group(2):
            return int(m.group(1)) * unit
    return None


def hfsplus_entries(image, work):
    offset = apm_hfs_offset(image)
    if offset is None:
        return None
    d = os.path.join(work, 'hfsplus')
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    r = run(['tsk_recover', '-a', '-f', 'hfs', '-o', str(offset // 512), image, d])
    if not r or r.returncode != 0:
        return None
    return [(rel, p, 'live', 'HFS+') for rel, p in files_below(d).items()
            if not os.path.basename(rel).startswith('$')]


def hfs_entries(image, work):
    env = dict(os.environ, HOME=os.path.join(work, 'hfs-home'))
    os.makedirs(env['HOME'], exist_ok=True)
    mounted = False
    for part in ([], ['1'], ['2'], ['3']):
        r = run(['hmount', image] + part, env=env)
        if r and r.returncode == 0:
            mounted = True
            break
    if not mounted:
        return None
    d = os.path.join(work, 'hfs')
    out = []

    def walk(folder, rel):
        r = run(['hls', '-a', '-1', '-F', folder], env=env)
        if not r or r.returncode != 0:
            return
        for name in r.stdout.decode('mac_roman', errors='replace').splitlines():
            if name.endswith(':'):
                walk(folder + name, os.path.join(rel, name[:-1]))
            else:
                name = name.rstrip('*')
                target = os.path.join(d, rel, name)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                if run(['hcopy', '-r', folder + name, target], env=env) and os.path.isfile(target):
                    out.append((os.path.join(rel, name), target, 'live', 'HFS'))

    walk(':', '')
    run(['humount'], env=env)
    return out


# ---- Matching a save against a reader

def roots_of(saved):
    """The root folders of a saved disc: #Root/<session>/<track>/<root>."""
    out = []
    base = os.path.join(saved, '#Root')
    for s in sorted(os.listdir(base)) if os.path.isdir(base) else []:
        for t in sorted(os.listdir(os.path.join(base, s))) if os.path.isdir(os.path.join(base, s)) else []:
            tp = os.path.join(base, s, t)
            if os.path.isdir(tp):
                out += [os.path.join(tp, r) for r in sorted(os.listdir(tp)) if os.path.isdir(os.path.join(tp, r))]
    return out


def name_space_roots(roots, ns):
    own = [r for r in roots if os.path.basename(r).endswith(f' ({ns})')]
    if own:
        return own
    return [r for r in roots if not any(os.path.basename(r).endswith(f' ({n})') for n in NAME_SPACES)]


def count(entries, saved, disc, fat, udfclient):
    written = files_below(saved)
    by_name = {}
    for rel, p in written.items():
        by_name.setdefault(os.path.basename(rel), []).append(p)
    digests = {}

    def digest(p):
        if p not in digests:
            digests[p] = sha(p)
        return digests[p]

    roots = roots_of(saved) if disc else []
    result = {'live': [0, 0], 'deleted': [0, 0], 'orphan': [0, 0], 'missing': []}
    for rel, p, state, ns in entries:
        want = digest(p)
        result[state][0] += 1
        found = False
        if state == 'orphan':
            found = any(digest(q) == want for q in by_name.get(os.path.basename(rel), []))
        elif disc:
            for r in name_space_roots(roots, ns):
                if udfclient:
                    # The written names as udfclient shows them.
                    for wrel, q in files_below(r).items():
                        if '/'.join(udfclient_shown(x) for x in wrel.split(os.sep)) == rel and digest(q) == want:
                            found = True
                            break
                else:
                    q = os.path.join(r, rel)
                    found = os.path.isfile(q) and digest(q) == want
                if found:
                    break
        else:
            q = os.path.join(saved, '#Root', rel)
            found = os.path.isfile(q) and digest(q) == want
            name = os.path.basename(rel)
            if not found and fat and state == 'deleted' and name.startswith('_'):
                # The first character of a deleted short name is gone.
                folder = os.path.join(saved, '#Root', os.path.dirname(rel))
                found = os.path.isdir(folder) and any(
                    n[1:] == name[1:] and os.path.isfile(os.path.join(folder, n)) and
                    digest(os.path.join(folder, n)) == want for n in os.listdir(folder))
        if found:
            result[state][1] += 1
        else:
            result['missing'].append(f'{state} {ns + ": " if ns else ""}{rel}')
    result['written'] = len(written)
    result['renamed'] = sum(1 for rel in written if re.match(r'Copy\d+_', os.path.basename(rel)))
    return result


def save(bkprobe, image, dest, extra):
    os.makedirs(dest, exist_ok=True)
    r = run([bkprobe, 'save', image, dest] + extra, timeout=SAVE_TIMEOUT)
    if r is None:
        return 'timeout', ''
    return r.returncode, (r.stdout.decode(errors='replace').splitlines() or [''])[0]


# ---- One image

def measure(bkprobe, media, name):
    path = os.path.join(media, name)
    rows = {}
    with tempfile.TemporaryDirectory(prefix='recovery-') as work:
        targets = []  # (row name, kind, image to read, offset, bkprobe args, fat)
        ids = blkid(path)
        fs = ids.get('TYPE', '')
        if name in TWINS:
            twin = os.path.join(media, TWINS[name])
            targets.append((name, 'volume', twin, 0, [], blkid(twin).get('TYPE') == 'vfat'))
        elif name.endswith('.cue') or name.endswith('.bin'):
            data = cue_data_file(path) if name.endswith('.cue') else path
            cooked = os.path.join(work, 'cooked.iso')
            if data and os.path.exists(data) and raw_to_cooked(data, cooked):
                targets.append((name, 'disc', cooked, 0, [], False))
        elif fs in ('vfat', 'exfat', 'ntfs'):
            targets.append((name, 'volume', path, 0, [], fs == 'vfat'))
        elif fs in ('iso9660', 'udf', 'hfs', 'hfsplus') or ids.get('PTTYPE') == 'mac':
            targets.append((name, 'disc', path, 0, [], False))
        elif ids.get('PTTYPE') in ('dos', 'gpt'):
            for off in partitions(path):
                pfs = blkid(path, off).get('TYPE', '')
                if pfs in ('vfat', 'exfat', 'ntfs'):
                    targets.append((f'{name} @{off // 512}', 'volume', path, off, ['--offset', str(off // 512)],
                                    pfs == 'vfat'))
        for row, kind, reader_image, offset, args, fat in targets:
            udfclient = False
            if kind == 'volume':
                entries = tsk_entries(reader_image, offset, work)
            else:
                # Every reader that reads something of the disc.
                udf, udfclient = udf_entries(reader_image, work)
                hfsplus = hfsplus_entries(reader_image, work)
                entries = (iso_entries(reader_image, work) or []) + (udf or []) + (hfsplus or [])
                if not hfsplus:
                    entries += hfs_entries(reader_image, work) or []
            if entries is None:
                rows[row] = {'kind': kind, 'reader': 'the reader failed'}
                continue
            runs = {}
            for depth, extra in (('quick', []), ('deep', ['--deep'])):
                if depth == 'deep' and kind != 'volume':
                    continue
                dest = os.path.join(work, 'save-' + depth)
                shutil.rmtree(dest, ignore_errors=True)
                status, summary = save(bkprobe, path, dest, args + extra)
                result = count(entries, dest, kind == 'disc', fat, udfclient)
                result['status'] = status
                result['summary'] = summary
                runs[depth] = result
                shutil.rmtree(dest, ignore_errors=True)
            rows[row] = {'kind': kind, 'runs': runs}
        if not targets:
            rows[name] = {'kind': 'none', 'reader': 'no file system that blkid or mmls finds'}
    return rows


def take(bkprobe, media, out_json, jobs, only):
    names = []
    for name in sorted(os.listdir(media)):
        path = os.path.join(media, name)
        if not os.path.isfile(path) or name.endswith(SKIPPED_SUFFIXES):
            continue
        if os.path.getsize(path) > MAX_IMAGE_BYTES or (only and name not in only):
            continue
        names.append(name)
    snap = {'bkprobe': os.path.abspath(bkprobe), 'media': os.path.abspath(media), 'images': {}}
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = {pool.submit(measure, bkprobe, media, n): n for n in names}
        for f in concurrent.futures.as_completed(futures):
            name = futures[f]
            try:
                rows = f.result()
            except Exception as e:  # a reader that failed on an odd image
                rows = {name: {'kind': '?', 'reader': f'failed: {e}'}}
            snap['images'].update(rows)
            sys.stderr.write(f'{name}: {len(rows)} row(s)\n')
    with open(out_json, 'w') as f:
        json.dump(snap, f, indent=1, sort_keys=True)


def compare(before_json, after_json):
    with open(before_json) as f:
        before = json.load(f)['images']
    with open(after_json) as f:
        after = json.load(f)['images']
    print('| Image | run | live exact before / after (of) | deleted exact before / after (of) '
          '| orphans found before / after (of) | files written before / after | "Copy_" names before / after '
          '| exit before / after |')
    print('|---|---|---|---|---|---|---|---|')
    notes = []
    for name in sorted(set(before) | set(after)):
        b, a = before.get(name, {}), after.get(name, {})
        if 'runs' not in b and 'runs' not in a:
            continue
        for depth in ('quick', 'deep'):
            rb, ra = b.get('runs', {}).get(depth), a.get('runs', {}).get(depth)
            if not rb and not ra:
                continue
            rb = rb or {'live': [0, 0], 'deleted': [0, 0], 'orphan': [0, 0], 'written': 0, 'renamed': 0,
                        'status': '-', 'missing': []}
            ra = ra or {'live': [0, 0], 'deleted': [0, 0], 'orphan': [0, 0], 'written': 0, 'renamed': 0,
                        'status': '-', 'missing': []}
            fewer = any(ra[k][1] < rb[k][1] for k in ('live', 'deleted', 'orphan'))
            mark = ' **fewer**' if fewer else ''
            cell = lambda k: f"{rb[k][1]} / {ra[k][1]} ({max(rb[k][0], ra[k][0])})"
            print(f"| {name}{mark} | {depth} | {cell('live')} | {cell('deleted')} | {cell('orphan')} "
                  f"| {rb['written']} / {ra['written']} | {rb['renamed']} / {ra['renamed']} "
                  f"| {rb['status']} / {ra['status']} |")
            lost = sorted(set(ra['missing']) - set(rb['missing']))
            for m in lost:
                notes.append(f'{name} {depth}: lost {m}')
    left = sorted(f"{n} ({(after.get(n) or before.get(n)).get('reader')})" for n in set(before) | set(after)
                  if 'runs' not in (after.get(n) or {}) and 'runs' not in (before.get(n) or {}))
    if left:
        print()
        print('Not measured: ' + ', '.join(left))
    if notes:
        print()
        for n in notes:
            print('- ' + n)


def outcomes(snapshot_json):
    with open(snapshot_json) as f:
        images = json.load(f)['images']
    for name in sorted(images):
        for depth, r in sorted(images[name].get('runs', {}).items(), key=lambda x: x[0] != 'quick'):
            status = 124 if r['status'] == 'timeout' else int(r['status'])
            total = sum(r.get(k, [0, 0])[0] for k in ('live', 'deleted', 'orphan'))
            right = sum(r.get(k, [0, 0])[1] for k in ('live', 'deleted', 'orphan'))
            print('\t'.join(str(x) for x in (name, depth, status, right, total, 0, 0, 0)))


def main(argv):
    args = argv[1:]
    jobs, only = 3, None
    if '--jobs' in args:
        i = args.index('--jobs')
        jobs = int(args[i + 1])
        del args[i:i + 2]
    if '--only' in args:
        i = args.index('--only')
        only = set(args[i + 1].split(','))
        del args[i:i + 2]
    if len(args) == 4 and args[0] == 'take':
        take(args[1], args[2], args[3], jobs, only)
        return 0
    if len(args) == 2 and args[0] == 'outcomes':
        outcomes(args[1])
        return 0
    if len(args) == 3 and args[0] == 'compare':
        compare(args[1], args[2])
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
