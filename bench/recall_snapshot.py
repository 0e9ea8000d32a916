#!/usr/bin/env python3
"""What the carving corpus and the scanner fixtures recover, for a
before/after comparison of a change to carving or to the deep scans.

usage: recall_snapshot.py take BKPROBE MEDIA_DIR OUT.json
       recall_snapshot.py compare BEFORE.json AFTER.json

take: carves carve.img and carve-synthetic.img with extraction and notes,
for every sample of their manifests, whether an extracted file equals it
(exact) or begins with it (prefix); then runs a deep scan with extraction
of every FAT, exFAT and NTFS image of MEDIA_DIR (the fixtures; images over
1.1 GiB are left out) and notes every extracted file's listing path, size
and SHA-256. The signature database next to BKPROBE is used.

compare: prints Markdown tables: per carving image, samples recovered
exactly / as a prefix / not at all before and after (naming every sample
whose result changed); per fixture, files listed and files whose bytes are
unchanged, lost or new (naming lost files).
"""
import hashlib
import json
import os
import subprocess
import sys
import tempfile


def sha(path):
    h = hashlib.sha256()
    with open(path, 'rb') as f:
        for block in iter(lambda: f.read(1 << 20), b''):
            h.update(block)
    return h.hexdigest()


def carve_image(bkprobe, media, image, manifest):
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([bkprobe, 'carve', os.path.join(media, image), '--extract', out],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        extracted = []
        for root, _, files in os.walk(out):
            for name in files:
                p = os.path.join(root, name)
                with open(p, 'rb') as f:
                    extracted.append(f.read())
    total = sum(len(e) for e in extracted)
    by_len = {}
    for e in extracted:
        by_len.setdefault(len(e), []).append(e)
    result = {}
    with open(os.path.join(media, manifest)) as f:
        for line in f:
            cols = line.rstrip('\n').split('\t')
            if len(cols) < 3:
                continue
            with open(os.path.join(media, cols[2]), 'rb') as s:
                sample = s.read()
            if any(e == sample for e in by_len.get(len(sample), [])):
                result[cols[2]] = 'exact'
            elif any(len(e) > len(sample) and e.startswith(sample) for e in extracted):
                result[cols[2]] = 'prefix'
            else:
                result[cols[2]] = 'missing'
    return {'samples': result, 'files': len(extracted), 'bytes': total}


def scan_fixture(bkprobe, path):
    with tempfile.TemporaryDirectory() as out:
        try:
            p = subprocess.run([bkprobe, 'scan', 'deep', path, '--extract', out], capture_output=True,
                               text=True, errors='replace', timeout=900)
        except subprocess.TimeoutExpired:
            return None
        if p.returncode not in (0, 1) or not p.stdout.strip():
            return None
        files = {}
        for line in p.stdout.splitlines():
            cols = line.split('\t')
            if len(cols) < 5 or cols[0] != 'f':
                continue
            item_id, listed = cols[3], cols[4]
            data = os.path.join(out, item_id)
            digest = sha(data) if os.path.exists(data) else None
            key = listed
            n = 2
            while key in files:
                key = f'{listed} #{n}'
                n += 1
            files[key] = [int(cols[2]), digest]
        return files


def take(bkprobe, media, out_json):
    snap = {'carve': {}, 'fixtures': {}}
    for image, manifest in (('carve.img', 'carve.manifest'), ('carve-synthetic.img', 'carve-synthetic.manifest')):
        if os.path.exists(os.path.join(media, manifest)):
            snap['carve'][image] = carve_image(bkprobe, media, image, manifest)
    for name in sorted(os.listdir(media)):
        path = os.path.join(media, name)
        if not name.endswith('.img') or not os.path.isfile(path) or name.startswith(('carve', 'opt-')):
            continue
        if os.path.getsize(path) > 1.1 * (1 << 30):
            continue
        with open(path, 'rb') as f:
            boot = f.read(512)
        if len(boot) < 512 or not (boot[3:11] in (b'NTFS    ', b'EXFAT   ') or boot[54:59] == b'FAT12' or
                                   boot[54:59] == b'FAT16' or boot[82:87] == b'FAT32'):
            continue
        files = scan_fixture(bkprobe, path)
        if files is not None:
            snap['fixtures'][name] = files
    with open(out_json, 'w') as f:
        json.dump(snap, f, indent=1, sort_keys=True)


def compare(before_json, after_json):
    with open(before_json) as f:
        before = json.load(f)
    with open(after_json) as f:
        after = json.load(f)
    print('| Carving image | samples | exact before / after | prefix before / after | missing before / after '
          '| files written before / after | MB written before / after |')
    print('|---|---|---|---|---|---|---|')
    changes = []
    for image in sorted(before['carve']):
        b, a = before['carve'][image], after['carve'].get(image, {'samples': {}, 'files': 0, 'bytes': 0})
        count = lambda s, k: sum(1 for v in s['samples'].values() if v == k)
        print(f"| {image} | {len(b['samples'])} | {count(b, 'exact')} / {count(a, 'exact')} | "
              f"{count(b, 'prefix')} / {count(a, 'prefix')} | {count(b, 'missing')} / {count(a, 'missing')} | "
              f"{b['files']} / {a['files']} | {b['bytes'] / 1e6:.1f} / {a['bytes'] / 1e6:.1f} |")
        for s, v in sorted(b['samples'].items()):
            if a['samples'].get(s) != v:
                changes.append(f'{image}: {s}: {v} -> {a["samples"].get(s)}')
    print()
    print('| Fixture | files before / after | same bytes | changed | lost | new |')
    print('|---|---|---|---|---|---|')
    lost_lines = []
    for name in sorted(set(before['fixtures']) | set(after['fixtures'])):
        b = before['fixtures'].get(name, {})
        a = after['fixtures'].get(name, {})
        same = sum(1 for k, v in b.items() if a.get(k) == v)
        changed = sum(1 for k, v in b.items() if k in a and a[k] != v)
        lost = [k for k in b if k not in a]
        new = [k for k in a if k not in b]
        print(f'| {name} | {len(b)} / {len(a)} | {same} | {changed} | {len(lost)} | {len(new)} |')
        for k in lost:
            lost_lines.append(f'{name}: lost {k} ({b[k][0]} bytes)')
        for k in b:
            if k in a and a[k] != b[k]:
                lost_lines.append(f'{name}: changed {k} ({b[k][0]} -> {a[k][0]} bytes)')
        for k in new:
            lost_lines.append(f'{name}: new {k} ({a[k][0]} bytes)')
    if changes or lost_lines:
        print()
        for line in changes + lost_lines:
            print('- ' + line)


def main(argv):
    if len(argv) == 5 and argv[1] == 'take':
        take(argv[2], argv[3], argv[4])
        return 0
    if len(argv) == 4 and argv[1] == 'compare':
        compare(argv[2], argv[3])
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
