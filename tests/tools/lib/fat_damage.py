#!/usr/bin/env python3
"""fat_damage.py: the parts of the FAT table runners (fat_damage.sh,
fat_everyday.sh, their shared part fat_runs.sh) that read bytes.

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
                             second FAT copy; "res=+1" is the volume's
                             value and one more, "rootcl=last+1" the
                             first cluster past the volume's last);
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
                             wrong-sums said ms root-right root-total
                             written said-right (tab-separated; "root" the
                             files copied in at the root, "written" every
                             file listed or saved, "said-right" the right
                             ones that were said: in part, or with bytes
                             read past a lost link; counted in right, not
                             in part).
  named TRUTH BASE IMAGE     whether IMAGE (BASE damaged) still names the
                             files of TRUTH: prints "NAMED ROOT", NAMED 1
                             where a folder entry anywhere (live or deleted)
                             has the short name of one, ROOT 1 where the
                             root folder BASE's boot sector gives holds one
                             of those at the root.
  table WORK [--said]        the table of the runners (fat_runs.sh) from
                             the records kept in WORK.
  outcomes WORK              the cells of the first build of that table,
                             as records.py reads them: "row mode exit right
                             total part wrong elsewhere said" (tab-separated); a
                             cell without a result is left out.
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
    # Two fields at once: a total and cluster size that keep the number of
    # clusters (the total past the end of the volume); one FAT copy fewer,
    # its sectors reserved (the folders and data where they were); on
    # FAT12/16 each FAT a sector shorter and the root folder as many
    # sectors longer (it starts that much early, in the last FAT's tail;
    # the data where it was); on FAT32 a root cluster past the volume with
    # a cluster size 8 times the real one.
    if spc * 2 <= 128:
        names += ['total=%d,spc=%d' % (total * 2, spc * 2)]
    if v['fats'] == 2:
        names += ['fats=1,res=%d' % (v['res'] + (v['fsz32'] if fat32 else v['fsz16']))]
    if not fat32:
        names += ['ent=%d,fsz16=%d' % (v['ent'] + 16 * v['fats'], v['fsz16'] - 1)]
    elif spc * 8 <= 128:
        names += ['rootcl=0x0FFFFFF0,spc=%d' % (spc * 8)]
    if fat32:
        # A 16-bit FAT size on FAT32 (it is 0 there), in both boot sectors:
        # short of the 32-bit one, about the size a FAT16 would have, past
        # the volume.
        names += ['fsz16=%s+6' % x for x in ('266', '0x0700', '0xFFFF')]
        # The same damage in the backup boot sector too.
        names += [n + '+6' for n in ('jump=0x00', 'bps=4096', 'spc=%d' % (spc * 2), 'res=%d' % (v['res'] + 1),
                                     'fsz32=%d' % (v['fsz32'] // 2), 'tot32=%d' % (total // 10), 'rootcl=3',
                                     'fsz16=266', 'fsz16=1792', 'fsz16=65535', 'boot=zero')]
    return names


def damage(v, name):
    """(sectors, patches, options) of the damage NAME: one field, or fields
    joined by "," ("rootcl=3,spc=64"), "+6" after the last for both boot
    sectors."""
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
            if value == 'last+1':
                # The first cluster number past the volume's last cluster.
                fsz = v['fsz16'] or v['fsz32']
                n = (v['total'] - v['res'] - v['fats'] * fsz - (v['ent'] * 32 + 511) // 512) // v['spc'] + 2
            elif value.startswith('+'):
                # More than the volume has: "res=+1" is one sector more.
                n = v[field] + int(value[1:], 0)
            else:
                n = int(value, 0)
            patches.append('%d:%d:%d' % (off, width, n))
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
            inside = re.match(r'^\d+ files? (saved in part|not saved|skipped|written whole, with guessed bytes \(.*\)):$', line) is not None
    return said, (m.group(1) if m else None)


def extracted_said(err_text, stdout, out):
    """(path as listed, extracted file, said) of each file a scan's
    --extract listed in STDOUT; said: named by a notice of ERR_TEXT (not
    extracted, extracted in part or with guessed bytes)."""
    said_ids = set(re.findall(r'^bkprobe: item (\d+) (?:not extracted|extracted in part|extracted with guessed bytes)',
                              err_text, re.M))
    written = []
    with open(stdout, errors='replace') as f:
        for line in f:
            cols = line.rstrip('\n').split('\t')
            if len(cols) >= 5 and cols[0] == 'f':
                written.append((cols[4], os.path.join(out, cols[3]), cols[3] in said_ids))
    return written


def count(truth, mode, out, stdout, stderr):
    """The counts of one run (see the top)."""
    written = []  # (path as listed or saved, file, said in part)
    if mode != 'save':
        with open(stderr, errors='replace') as f:
            written = extracted_said(f.read(), stdout, out)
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
    # A file said (in part, not saved, or with bytes read past a lost link)
    # whose bytes are still right counts as right, and as said right; one
    # said whose bytes are not right counts in part.
    right, placed, wrong, said_right = set(), set(), [], {}
    part = 0
    for path, full, is_said in written:
        digest = sha256(full) if os.path.isfile(full) else None
        if is_said:
            if digest in truth:
                said_right.setdefault(digest, set()).add(path)
            else:
                part += 1
            continue
        if digest is None:
            continue  # listed, not extracted and not said: counted missing below
        if digest in truth:
            right.add(digest)
            if truth[digest] == path:
                placed.add(digest)
        else:
            wrong.append(digest[:12])
    said_right = {d: paths for d, paths in said_right.items() if d not in right}
    for digest, paths in said_right.items():
        right.add(digest)
        if truth[digest] in paths:
            placed.add(digest)
    # The first thing the run said that is not about one item or the
    # signature database.
    first = ''
    with open(stderr, errors='replace') as f:
        for line in f:
            if not re.match(r'^(bkprobe: item \d+ |bkprobe: \d+ of \d+ files |The signature database |'
                            r'bkprobe: no active signatures )', line):
                first = line.strip()[:100]
                break
    root = {d for d, path in truth.items() if '/' not in path}
    return (len(right), len(truth), part, len(wrong), len(right - placed), ','.join(sorted(set(wrong))) or '-',
            first or '-', len(right & root), len(root), len(written), len(said_right))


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
        print('\t'.join([row, mode, build, rc] + [str(x) for x in counts[:7]] + [ms] + [str(x) for x in counts[7:]]))


def short_name(path):
    """The 8.3 folder entry name of the file at PATH (its name fits 8.3)."""
    stem, dot, ext = os.path.basename(path).upper().rpartition('.')
    if not dot:
        stem, ext = ext, ''
    return (stem.ljust(8) + ext.ljust(3)).encode()


def entries_named(data, names):
    """Whether DATA, read as folder entries, holds one named by NAMES (a set
    of 11-byte names), live or deleted (its first byte 0xE5)."""
    if not data.strip(b'\0'):
        return False
    tails = {n[1:] for n in names}
    for i in range(0, len(data) - 31, 32):
        e = data[i:i + 32]
        if e[11] != 0x0F and not e[11] & 0x08 and (e[:11] in names or (e[0] == 0xE5 and e[1:11] in tails)):
            return True
    return False


def named(truth_file, base, image):
    with open(truth_file) as f:
        paths = [line.rstrip('\n').split('  ', 1)[1] for line in f]
    everywhere = {short_name(p) for p in paths}
    at_root = {short_name(p) for p in paths if '/' not in p}
    found = False
    with open(image, 'rb') as f:
        # The parts of a sparse image that hold data, in pieces a multiple
        # of 32 bytes from its start.
        end, at = os.fstat(f.fileno()).st_size, 0
        while not found and at < end:
            try:
                at = os.lseek(f.fileno(), at, os.SEEK_DATA) & ~511
                stop = os.lseek(f.fileno(), at, os.SEEK_HOLE)
            except OSError:
                break  # no data after AT
            while not found and at < stop:
                f.seek(at)
                chunk = f.read(min(1 << 22, stop - at))
                if not chunk:
                    break
                found = entries_named(chunk, everywhere)
                at += len(chunk)
    # The root folder where the volume as made has it.
    v = boot_fields(base)
    bps, spc = v['bps'], v['spc']
    with open(base, 'rb') as b, open(image, 'rb') as f:
        if not v['fat32']:
            f.seek((v['res'] + v['fats'] * v['fsz16']) * bps)
            root = f.read(v['ent'] * 32)
        else:
            data, root, c, seen = v['res'] + v['fats'] * v['fsz32'], b'', v['rootcl'], set()
            while 2 <= c < 0x0FFFFFF7 and c not in seen and len(seen) < 64:
                seen.add(c)
                f.seek((data + (c - 2) * spc) * bps)
                root += f.read(spc * bps)
                b.seek(v['res'] * bps + 4 * c)
                c = int.from_bytes(b.read(4), 'little') & 0x0FFFFFFF
    print(int(found), int(entries_named(root, at_root)))


def cell(r):
    """"EXIT right/files[ pN][ wN][ mN][ eN]" of a run record."""
    if r is None:
        return '?'
    rc, right, total, part, wrong, elsewhere = (r[k] for k in ('rc', 'right', 'total', 'part', 'wrong', 'elsewhere'))
    text = '%s %d/%d' % ('T/O' if rc == 124 else rc, right, total)
    if r.get('said_right'):
        text += ' s%d' % r['said_right']
    for letter, n in (('p', part), ('w', wrong), ('m', total - right), ('e', elsewhere)):
        if n:
            text += ' %s%d' % (letter, n)
    return text


def label(path):
    """A build's name in the table: the folder its build folder is in."""
    parts = path.split('/')
    return parts[-5] if len(parts) > 5 and parts[-4:-1] == ['build', 'tools', 'bkprobe'] else path


def table(work, said=''):
    """The table of the records kept in WORK (see fat_runs.sh): one line a
    row and mode, each build's cell, the marks of the first build."""
    with open(os.path.join(work, 'jobs')) as f:
        modes = f.readline().split()
        keys = f.readline().split()
        labels = [label(f.readline().strip()) for _ in keys]
    with open(os.path.join(work, 'ids')) as f:
        order = [line.rstrip('\n').split('\t') for line in f]

    def record(key, rid, mode):
        try:
            with open(os.path.join(work, 'cache', key, '%s.%s' % (rid, mode))) as f:
                c = f.readline().rstrip('\n').split('\t')
        except FileNotFoundError:
            return None
        return {'rc': int(c[3]), 'right': int(c[4]), 'total': int(c[5]), 'part': int(c[6]), 'wrong': int(c[7]),
                'elsewhere': int(c[8]), 'sums': set() if c[9] == '-' else set(c[9].split(',')), 'said': c[10],
                'ms': int(c[11]), 'root_right': int(c[12]), 'root_total': int(c[13]), 'written': int(c[14]),
                'said_right': int(c[15]) if len(c) > 15 else 0}

    def info(rid):
        try:
            with open(os.path.join(work, 'info', rid)) as f:
                return [x == '1' for x in f.read().split()]
        except FileNotFoundError:
            return [True, True]

    width = max([len(r) for r, _ in order] + [3])
    cols = max([22] + [len(x) for x in labels])
    print(('%-*s  %-5s  ' % (width, 'row', 'mode') + ''.join('%-*s  ' % (cols, x) for x in labels) + 'mark').rstrip())
    n = len(keys)
    # Per build: cells with every file right under exit 0, WRONG@0, EMPTY@0, ROOTMISS@0.
    tally = [[0, 0, 0, 0] for _ in keys]
    worse = no_result = 0
    faults = 0  # the first build's cells marked WRONG@0, EMPTY@0 or ROOTMISS@0
    times = []
    for row, rid in order:
        names_files, root_names = info(rid)
        for mode in modes:
            rs = [record(k, rid, mode) for k in keys]
            marks = []
            if any(r is None for r in rs):
                no_result += 1
                marks.append('NO-RESULT')
            flags = []
            for i, r in enumerate(rs):
                f = set()
                if r is not None:
                    times.append((r['ms'], row, mode, labels[i]))
                    if (r['rc'] == 0 and r['right'] == r['total'] and not r['wrong'] and not r['part'] and
                            not r['said_right']):
                        tally[i][0] += 1
                    if r['rc'] == 0 and r['wrong']:
                        f.add('WRONG@0')
                    if r['rc'] == 0 and not r['written'] and names_files:
                        f.add('EMPTY@0')
                    elif r['rc'] == 0 and root_names and r['root_total'] and not r['root_right']:
                        f.add('ROOTMISS@0')
                    for j, m in enumerate(('WRONG@0', 'EMPTY@0', 'ROOTMISS@0')):
                        tally[i][j + 1] += m in f
                flags.append(f)
            new, others = rs[0], [r for r in rs[1:] if r is not None]
            if new is not None and others:
                why = []
                if any(new['right'] < r['right'] for r in others):
                    why.append('right')
                if new['sums'] - set().union(*(r['sums'] for r in others)):
                    why.append('wrong')
                # A crash or a run cut off where another build ended.
                if new['rc'] >= 124 and any(r['rc'] < 124 for r in others):
                    why.append('rc')
                if why:
                    worse += 1
                    marks.append('WORSE(%s)' % ','.join(why))
                elif any(new['rc'] != r['rc'] for r in others):
                    marks.append('exit %d was %s' % (new['rc'], '/'.join(str(r['rc']) for r in others)))
            if new is not None:
                marks += sorted(flags[0])
                faults += bool(flags[0])
                if new['wrong'] and new['rc'] != 0:
                    marks.append('WRONG@%d' % new['rc'])
                # Files lost without a word (not counted in the exit status).
                if new['rc'] == 0 and new['right'] < new['total'] and not new['wrong'] and not flags[0]:
                    marks.append('MISSING@0')
            for i in range(1, n):
                marks += ['%s:%s' % (labels[i], m) for m in sorted(flags[i])]
            if said:
                marks.append('| ' + ' | '.join(r['said'] for r in rs if r))
            line = '%-*s  %-5s  ' % (width, row, mode) + ''.join('%-*s  ' % (cols, cell(r)) for r in rs)
            print((line + ' '.join(marks)).rstrip())
    cells = len(order) * len(modes)
    print('%d rows x %d modes: %d cells where %s is worse than another build%s' % (
        len(order), len(modes), worse, labels[0], ', %d without a result' % no_result if no_result else ''))
    for i, t in enumerate(tally):
        print('%s: all right at exit 0 %d of %d, WRONG@0 %d, EMPTY@0 %d, ROOTMISS@0 %d' % ((labels[i], t[0], cells) + tuple(t[1:])))
    times.sort(reverse=True)
    print('longest runs: ' + ', '.join('%s %s (%s) %.1f s' % (row, mode, b, ms / 1000) for ms, row, mode, b in times[:3]))
    return 0 if worse == 0 and faults == 0 and no_result == 0 else 1


def outcomes(work):
    """The first build's cells of the table in WORK, in records.py's form."""
    with open(os.path.join(work, 'jobs')) as f:
        modes = f.readline().split()
        key = f.readline().split()[0]
    with open(os.path.join(work, 'ids')) as f:
        order = [line.rstrip('\n').split('\t') for line in f]
    for row, rid in order:
        for mode in modes:
            try:
                with open(os.path.join(work, 'cache', key, '%s.%s' % (rid, mode))) as f:
                    c = f.readline().rstrip('\n').split('\t')
            except FileNotFoundError:
                continue
            print('\t'.join([row, mode] + c[3:9] + [c[15] if len(c) > 15 else '0']))


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == 'rows':
        rows()
    elif cmd == 'count':
        count_row(args[0], args[1], args[2], args[3:])
    elif cmd == 'named':
        named(*args)
    elif cmd == 'table':
        sys.exit(table(*args))
    elif cmd == 'outcomes':
        outcomes(*args)
    else:
        sys.exit('fat_damage.py: unknown command %s' % cmd)


if __name__ == '__main__':
    main()
