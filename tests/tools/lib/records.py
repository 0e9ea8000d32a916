#!/usr/bin/env python3
"""Recorded outcomes of a recovery table, and the check of a run against them.

    records.py check RECORDS OUTCOMES   compare a run with what was recorded
    records.py write RECORDS OUTCOMES   record the run (RECORDS is replaced)

OUTCOMES and RECORDS hold one cell a line, tab-separated:

    row  mode  exit  right  total  part  wrong  elsewhere  [said]

row and mode name the cell (a table's row and the way it was read: quick,
deep, save, load, ...); exit is the exit status of the run (124 when it was
cut off, 125 and up a crash); right the things of the truth (files, volumes)
given back with the right bytes, said or not, of total; part those said to
be given back in part or not at all, whose bytes are not right; wrong those
given back whole with other bytes, unsaid; elsewhere the right ones not
where they belong (a file at another path); said (0 when left out) the right
ones that were said all the same (bytes read past a lost link: a guess that
came out right). Lines beginning with "#" are comments.

A cell is worse than its record when it has fewer right, more wrong, fewer
right at their place (right - elsewhere), more lost without a word
(total - right - part), when the
run was cut off or crashed where the record's ended, when it exits 0 where
the record did not and not everything is right (a failure reported as
success), or when it exits otherwise than 0 where the record exited 0 with
everything right. A cell that differs from its record in any other way is
better (or changed without being worse): it must be recorded, as must a
cell that has no record. check prints each cell that is worse, better or
new, and a record without a cell of the run, and exits 1 when there is one;
0 when the run is its record.
"""
import os
import sys

FIELDS = ('exit', 'right', 'total', 'part', 'wrong', 'elsewhere', 'said')


def read(path):
    cells, order = {}, []
    with open(path) as f:
        for n, line in enumerate(f, 1):
            line = line.rstrip('\n')
            if not line or line.startswith('#'):
                continue
            cols = line.split('\t')
            if len(cols) not in (8, 9):
                sys.exit('%s:%d: not 8 or 9 tab-separated fields: %r' % (path, n, line))
            try:
                values = dict(zip(FIELDS, (int(x) for x in cols[2:] + ['0'] * (9 - len(cols)))))
            except ValueError:
                sys.exit('%s:%d: not a number: %r' % (path, n, line))
            key = (cols[0], cols[1])
            if key in cells:
                sys.exit('%s:%d: cell %s %s twice' % (path, n, *key))
            cells[key] = values
            order.append(key)
    return cells, order


def text(c):
    s = '%s %d/%d' % ('T/O' if c['exit'] == 124 else c['exit'], c['right'], c['total'])
    for letter, k in (('s', 'said'), ('p', 'part'), ('w', 'wrong'), ('e', 'elsewhere')):
        if c[k]:
            s += ' %s%d' % (letter, c[k])
    return s


def whole(c):
    return c['exit'] == 0 and c['right'] == c['total'] and not c['wrong']


def said_guess(c):
    """Every thing right, some of them said to be guessed, nothing else."""
    return 0 < c['exit'] < 124 and c['right'] == c['total'] and not c['wrong'] and c['said'] > 0


def worse(new, old):
    why = []
    if new['right'] < old['right']:
        why.append('fewer right')
    if new['wrong'] > old['wrong']:
        why.append('more of other bytes')
    # Fewer at their place: a file found now that was not found before
    # counts against none where it is found away from its place.
    if new['right'] - new['elsewhere'] < old['right'] - old['elsewhere']:
        why.append('fewer at their place')
    if new['total'] - new['right'] - new['part'] > old['total'] - old['right'] - old['part']:
        why.append('more lost unsaid')
    if new['exit'] >= 124 and old['exit'] < 124:
        why.append('cut off or crashed')
    if new['exit'] == 0 and old['exit'] != 0 and not whole(new):
        why.append('exit 0 with less than all')
    if old['exit'] == 0 and new['exit'] != 0 and whole(old) and not said_guess(new):
        why.append('exit %d where all was right' % new['exit'])
    return why


def check(records_path, outcomes_path):
    records, order = read(records_path)
    run, run_order = read(outcomes_path)
    bad = 0
    for key in order:
        old = records[key]
        new = run.get(key)
        if new is None:
            print('NOT RUN  %s  %s  (recorded %s)' % (key[0], key[1], text(old)))
            bad += 1
            continue
        why = worse(new, old)
        if why:
            print('WORSE    %s  %s  %s, recorded %s: %s' % (key[0], key[1], text(new), text(old), ', '.join(why)))
            bad += 1
        elif new != old:
            print('BETTER   %s  %s  %s, recorded %s: record it' % (key[0], key[1], text(new), text(old)))
            bad += 1
    for key in run_order:
        if key not in records:
            print('NEW      %s  %s  %s: record it' % (key[0], key[1], text(run[key])))
            bad += 1
    print('%d cells recorded, %d run, %d not as recorded' % (len(order), len(run_order), bad))
    if bad:
        print('(to record a run that is as it should be: %s write %s OUTCOMES)' % (os.path.basename(sys.argv[0]),
                                                                                   records_path))
    return 1 if bad else 0


def write(records_path, outcomes_path):
    run, order = read(outcomes_path)
    with open(records_path + '.new', 'w') as f:
        f.write('# row\tmode\texit\tright\ttotal\tpart\twrong\telsewhere\tsaid (tests/tools/lib/records.py)\n')
        for key in order:
            f.write('\t'.join(list(key) + [str(run[key][k]) for k in FIELDS]) + '\n')
    os.replace(records_path + '.new', records_path)
    print('%d cells recorded in %s' % (len(order), records_path))
    return 0


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ('check', 'write'):
        sys.exit(__doc__)
    sys.exit((check if sys.argv[1] == 'check' else write)(sys.argv[2], sys.argv[3]))


if __name__ == '__main__':
    main()
