#!/usr/bin/env python3
"""fat_damage.py: the parts of fat_damage.sh that read and write bytes.

  rows                       the damage rows of FAT volumes, read from
                             standard input a volume a line: BASE TAB IMAGE
                             TAB TREE TAB DAMAGES, IMAGE as mkfs.fat made it.
                             With DAMAGES empty, the whole set for its FAT
                             type, else "intact" and the damages named
                             (space-separated, as in a row's name: "spc=16",
                             "total=200000", "boot=zero"; the fields of one
                             row joined by ",": "rootcl=3,spc=64"; "fs=fat"
                             among them reads the volume with --fs fat,
                             "fat2=zero" zeroes the first sector of the
                             second FAT copy);
                             "+" before one adds it to the whole set. Prints
                             a row a line:
                             "BASE DAMAGE" TAB SECTORS TAB PATCHES TAB
                             OPTIONS TAB BASE TAB TREE, PATCHES being
                             "off:width:value ..." to be written
                             little-endian into each sector of SECTORS
                             ("0 6"); "-" for none.
  count TRUTH ROW DIR RUN... counts the runs of a row: TRUTH lists "sha256
                             path" of the files copied in; RUN is
                             "MODE-BUILD" (MODE quick, deep or save), whose
                             exit status is in DIR/RUN.rc, its standard
                             output and error in DIR/RUN.out and .err, and
                             what it wrote in the folder DIR/RUN.d (the
                             --extract folder, the listing in .out; or the
                             save destination), its time in milliseconds in
                             DIR/RUN.ms. Prints a record a run: ROW MODE
                             BUILD EXIT right total part wrong elsewhere
                             wrong-sums said ms (tab-separated).
  table JOBS RESULTS ROWS [--said]
                             the table of fat_damage.sh from the records.
"""
import hashlib
import os
import re
import sys

# name: (offset, width) in the boot sector.
FIELDS = {
    'jump': (0, 1), 'bps': (11, 2), 'spc': (13, 1), 'res': (14, 2), 'fats': (16, 1), 'ent': (17, 2),
    'tot16': (19, 2), 'media': (21, 1), 'fsz16': (22, 2), 'tot32': (32, 4), 'fsz32': (36, 4),
    'rootcl': (44, 4), 'fsinfo': (48, 2), 'bkboot': (50, 2),
}


def boot_fields(image):
    with open(image, 'rb') as f:
        b = f.read(512)
    v = {name: int.from_bytes(b[off:off + width], 'little') for name, (off, width) in FIELDS.items()}
    v['fat32'] = v['fsz16'] == 0
    v['total'] = v['tot16'] or v['tot32']
    return v


def full_set(v):
    """The damage names for a volume of fields v, in table order."""
    fat32 = v['fat32']
    names = ['jump=0x00']
    names += ['bps=%d' % x for x in (0, 1024, 4096) if x != v['bps']]
    spc = v['spc']
    names += ['spc=%d' % x for x in ([spc // 2] if spc > 1 else []) + [spc * 2, spc * 4, 0, 3] if x <= 255 and x != spc]
    names += ['res=%d' % x for x in [v['res'] + 1] + ([v['res'] - 1] if v['res'] > 1 else []) + [0, v['res'] * 2]]
    names += ['fats=%d' % x for x in (0, 1, 3) if x != v['fats']]
    names += ['ent=%d' % x for x in ((0, v['ent'] * 2, 1) if not fat32 else (512,))]
    total = v['total']
    if v['tot16']:
        names += ['tot16=%d' % x for x in (total // 10, 65535 if total < 65535 else None, 0) if x is not None]
        names += ['tot32=%d' % x for x in (total // 10, total * 10)]
    else:
        names += ['tot16=%d' % min(total // 10, 65535)]
        names += ['tot32=%d' % x for x in (8000, total // 10, total * 10, 0)]
    names += ['media=0x%02x' % x for x in (0x00, 0xF0 if v['media'] != 0xF0 else 0xF8)]
    if not fat32:
        names += ['fsz16=%d' % x for x in (v['fsz16'] + 1, v['fsz16'] // 2, v['fsz16'] * 2, 0)]
        # A FAT size no FAT12/16 has: no file system is known without --fs.
        names += ['fsz16=1792,fs=fat']
    else:
        names += ['fsz16=%d' % max(1, v['fsz32'] // 2)]
        names += ['fsz32=%d' % x for x in (v['fsz32'] + 1, v['fsz32'] // 2, v['fsz32'] * 2, 0)]
        names += ['rootcl=%d' % x for x in (0, 1, 3, 0x0FFFFFF0) if x != v['rootcl']]
        # A root cluster beyond the volume with a cluster size it does not
        # have either: the folders cannot tell the layout, the backup can.
        names += ['rootcl=%d,spc=%d' % (0x0FFFFFF0, spc * 8)]
        names += ['fsinfo=%d' % x for x in (0, 0xFFFF) if x != v['fsinfo']]
        names += ['bkboot=%d' % x for x in (0, 7, 0xFFFF) if x != v['bkboot']]
    names += ['boot=zero']
    if fat32:
        # The same damage in the backup boot sector too.
        names += [n + '+6' for n in ('jump=0x00', 'bps=4096', 'spc=%d' % (spc * 2), 'res=%d' % (v['res'] + 1),
                                     'fsz32=%d' % (v['fsz32'] // 2), 'tot32=%d' % (total // 10), 'rootcl=3',
                                     'fsz16=266', 'fsz16=1792', 'fsz16=65535', 'boot=zero')]
    return names


def damage(v, name):
    """(sectors, patches, options) of the damage NAME."""
    both = name.endswith('+6')
    sectors = '0 6' if both else '0'
    patches, options = [], ''
    for one in (name[:-2] if both else name).split(','):
        field, value = one.split('=')
        if field == 'boot':
            # The whole sector zeroed: no file system is known without --fs.
            patches.append('0:512:0')
            options = '--fs fat'
        elif field == 'fs':
            options = '--fs ' + value
        elif field == 'fat2' and value == 'zero':
            # The first sector of the second FAT copy zeroed (written from
            # sector 0 on: the patch's offset reaches it).
            patches.append('%d:512:0' % ((v['res'] + (v['fsz16'] or v['fsz32'])) * 512))
        elif field == 'total':
            # One total as mkfs.fat writes it: the 16-bit field where it holds it.
            n = int(value, 0)
            patches.append('19:2:%d 32:4:0' % n if n < 65536 else '19:2:0 32:4:%d' % n)
        else:
            off, width = FIELDS[field]
            patches.append('%d:%d:%d' % (off, width, int(value, 0)))
    if both and not v['fat32']:
        raise SystemExit('fat_damage.py: %s: only FAT32 has a backup boot sector' % name)
    return sectors, ' '.join(patches) or '-', options


def rows():
    for line in sys.stdin:
        base, image, tree, wanted = line.rstrip('\n').split('\t')
        wanted = wanted.split()
        v = boot_fields(image)
        names = ['intact']
        if not wanted or any(w.startswith('+') for w in wanted):
            names += full_set(v)
        names += [w.lstrip('+') for w in wanted]
        for name in dict.fromkeys(names):
            sectors, patches, options = ('-', '-', '-') if name == 'intact' else damage(v, name)
            print('\t'.join((base + ' ' + name, sectors, patches, options or '-', base, tree)))


def sha256(path):
    with open(path, 'rb') as f:
        return hashlib.file_digest(f, 'sha256').hexdigest()


def saved_said(stdout, dest):
    """The lines of a save's summary (or of the whole list beside the saved
    data, where the summary shows part of it) that name files saved in
    part, not saved or skipped."""
    with open(stdout, errors='replace') as f:
        text = f.read()
    m = re.search(r'the whole list is in (.*)$', text, re.M)
    if m and os.path.isfile(m.group(1)):
        with open(m.group(1), errors='replace') as f:
            text = f.read()
    said, inside = [], False
    for line in text.splitlines():
        if line.startswith('  '):
            if inside:
                said.append(line[2:])
        else:
            inside = re.match(r'^\d+ files (saved in part|not saved|skipped):$', line) is not None
    return said, (m.group(1) if m else None)


def count(truth, mode, out, stdout, stderr):
    """The counts of one run (see the top)."""
    written = []  # (path as listed or saved, file, said in part)
    if mode != 'save':
        with open(stderr, errors='replace') as f:
            said_ids = set(re.findall(r'^bkprobe: item (\d+) (?:not extracted|extracted in part)', f.read(), re.M))
        with open(stdout, errors='replace') as f:
            for line in f:
                cols = line.rstrip('\n').split('\t')
                if len(cols) >= 5 and cols[0] == 'f':
                    written.append((cols[4], os.path.join(out, cols[3]), cols[3] in said_ids))
    else:
        said, report = saved_said(stdout, out)
        for dirpath, _, files in os.walk(out):
            for name in files:
                full = os.path.join(dirpath, name)
                if report and os.path.abspath(full) == os.path.abspath(report):
                    continue
                rel = os.path.relpath(full, out)
                is_said = any(s == rel or s.startswith(rel + ': ') for s in said)
                written.append((rel[len('#Root/'):] if rel.startswith('#Root/') else rel, full, is_said))
    right, placed, wrong = set(), set(), []
    part = 0
    for path, full, is_said in written:
        if is_said:
            part += 1
            continue
        if not os.path.isfile(full):
            continue  # listed, not extracted and not said: counted missing below
        digest = sha256(full)
        if digest in truth:
            right.add(digest)
            if truth[digest] == path:
                placed.add(digest)
        else:
            wrong.append(digest[:12])
    # The first thing the run said that is not about one item or the
    # signature database.
    first = ''
    with open(stderr, errors='replace') as f:
        for line in f:
            if not re.match(r'^(bkprobe: item \d+ |bkprobe: \d+ of \d+ files |The signature database |'
                            r'bkprobe: no active signatures )', line):
                first = line.strip()[:100]
                break
    return (len(right), len(truth), part, len(wrong), len(right - placed), ','.join(sorted(set(wrong))) or '-',
            first or '-')


def count_row(truth_file, row, folder, runs):
    truth = {}
    with open(truth_file) as f:
        for line in f:
            digest, path = line.rstrip('\n').split('  ', 1)
            truth[digest] = path
    for run in runs:
        mode, build = run.split('-')
        base = os.path.join(folder, run)
        with open(base + '.rc') as f:
            rc = f.read().strip()
        with open(base + '.ms') as f:
            ms = f.read().strip()
        counts = count(truth, mode, base + '.d', base + '.out', base + '.err')
        print('\t'.join([row, mode, build, rc] + [str(x) for x in counts] + [ms]))


def cell(r):
    """"EXIT right/files[ pN][ wN][ mN][ eN]" of a run record."""
    if r is None:
        return '?'
    rc, right, total, part, wrong, elsewhere = (r[k] for k in ('rc', 'right', 'total', 'part', 'wrong', 'elsewhere'))
    text = '%s %d/%d' % ('T/O' if rc == 124 else rc, right, total)
    for letter, n in (('p', part), ('w', wrong), ('m', total - right), ('e', elsewhere)):
        if n:
            text += ' %s%d' % (letter, n)
    return text


def table(jobs_file, results_file, rows_file, said=''):
    runs = {}
    with open(results_file) as f:
        for line in f:
            c = line.rstrip('\n').split('\t')
            row, mode, which = c[0], c[1], c[2]
            runs[(row, mode, which)] = {
                'rc': int(c[3]), 'right': int(c[4]), 'total': int(c[5]), 'part': int(c[6]), 'wrong': int(c[7]),
                'elsewhere': int(c[8]), 'sums': set() if c[9] == '-' else set(c[9].split(',')), 'said': c[10],
                'ms': int(c[11])}
    with open(rows_file) as f:
        order = [line.split('\t')[0] for line in f]
    with open(jobs_file) as f:
        modes = f.readline().split()
        pair = f.readline().strip() == '2'
    width = max([len(r) for r in order] + [3])
    head = ('row', 'mode', 'new', 'old', 'mark') if pair else ('row', 'mode', 'bkprobe', '', '')
    print(('%-*s  %-5s  %-22s  %-22s  %s' % ((width,) + head)).rstrip())
    worse = wrong_new = wrong_old = missing = 0
    for row in order:
        for mode in modes:
            new, old = runs.get((row, mode, '1')), runs.get((row, mode, '2')) if pair else None
            marks = []
            if new is None or (pair and old is None):
                missing += 1
                marks.append('NO-RESULT')
            if new and old:
                why = []
                if new['right'] < old['right']:
                    why.append('right')
                if new['sums'] - old['sums']:
                    why.append('wrong')
                # A crash or a run cut off where the old build ended.
                if new['rc'] >= 124 and old['rc'] < 124:
                    why.append('rc')
                if why:
                    worse += 1
                    marks.append('WORSE(%s)' % ','.join(why))
                elif new['rc'] != old['rc']:
                    marks.append('exit %d was %d' % (new['rc'], old['rc']))
            if new and new['rc'] == 0 and new['wrong']:
                wrong_new += 1
                marks.append('WRONG@0')
            elif new and new['wrong']:
                marks.append('WRONG@%d' % new['rc'])
            if old and old['rc'] == 0 and old['wrong']:
                wrong_old += 1
                marks.append('old:WRONG@0')
            # Files lost without a word (not counted in the exit status).
            if new and new['rc'] == 0 and new['right'] < new['total'] and not new['wrong']:
                marks.append('MISSING@0')
            if said:
                marks.append('| ' + ' | '.join(r['said'] for r in (new, old) if r))
            line = '%-*s  %-5s  %-22s  %-22s  %s' % (width, row, mode, cell(new), cell(old) if pair else '',
                                                     ' '.join(marks))
            print(line.rstrip())
    runs_n = len(order) * len(modes)
    summary = '%d rows x %d modes: ' % (len(order), len(modes))
    if pair:
        summary += '%d worse than the old build, WRONG@0 %d (old %d)' % (worse, wrong_new, wrong_old)
    else:
        summary += 'WRONG@0 %d' % wrong_new
    if missing:
        summary += ', %d of %d without a result' % (missing, runs_n)
    print(summary)
    times = sorted(((r['ms'], row, mode, which) for (row, mode, which), r in runs.items()), reverse=True)[:3]
    print('longest runs: ' + ', '.join('%s %s (%s) %.1f s' % (row, mode, which, ms / 1000) for ms, row, mode, which in times))
    return 0 if worse == 0 and wrong_new == 0 and missing == 0 else 1


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == 'rows':
        rows()
    elif cmd == 'count':
        count_row(args[0], args[1], args[2], args[3:])
    elif cmd == 'table':
        sys.exit(table(*args))
    else:
        sys.exit('fat_damage.py: unknown command %s' % cmd)


if __name__ == '__main__':
    main()
